#!/bin/sh
# linkping against the emulated board over its pseudo-terminal for MINUTES
# (default 10), then figures: reports, losses by kind, reports per second
# against the line's limit, both programs' processor time and peak memory,
# memory over the run, and the emulator's processor use while nothing is
# attached. Not a test: it prints, it does not judge.
#   tools/soak.sh [MINUTES] [BUILD_DIR]
set -u
minutes=${1:-10}
build=${2:-build}
case $minutes in
'' | *[!0-9]* | 0) echo "soak: MINUTES must be a whole number above 0, not '$minutes'" >&2; exit 2 ;;
esac
emu="$build/emulator/linkping-emu"
tool="$build/host/linkping"
elf="$build/firmware/linkping.elf"
for f in "$emu" "$tool"; do
    [ -x "$f" ] || { echo "soak: no $f (build first)" >&2; exit 2; }
done
[ -f "$elf" ] || { echo "soak: no $elf (build first)" >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/linkping-soak.XXXXXX") || exit 2
emu_pid=
tool_pid=
cleanup() {
    for p in $tool_pid $emu_pid; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

hz=$(getconf CLK_TCK)
# Processor time (user + system) of a process, in clock ticks; also of a zombie.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null; }
# A field of /proc/PID/status in kB (VmRSS, VmHWM).
kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status" 2>/dev/null; }
mb() { if [ -n "$1" ]; then awk -v k="$1" 'BEGIN { printf "%.1f MB", k / 1024 }'; else echo "-"; fi; }
clock() { awk -v s="$1" 'BEGIN { printf "%d:%02d", s / 60, s % 60 }'; }

"$emu" "$elf" --pty --link "$dir/link" --press-when-armed </dev/null >/dev/null 2>"$dir/emu.err" &
emu_pid=$!
tries=0
until [ -e "$dir/link" ]; do
    kill -0 "$emu_pid" 2>/dev/null || { cat "$dir/emu.err" >&2; exit 1; }
    tries=$((tries + 1))
    [ "$tries" -le 200 ] || { echo "soak: no link after 20 s" >&2; exit 1; }
    sleep 0.1
done

echo "soak: $minutes min of linkping against linkping-emu over a pseudo-terminal"
idle=20
before=$(ticks "$emu_pid")
sleep "$idle"
after=$(ticks "$emu_pid")
echo "emulator idle, nothing attached, $idle s: $(awk -v t=$((after - before)) -v hz="$hz" -v s="$idle" \
    'BEGIN { printf "%.2f%% of a core", 100 * t / hz / s }'), resident $(mb "$(kb "$emu_pid" VmRSS)")"

"$tool" "$dir/link" --duration "${minutes}m" --quiet --json "$dir/run.json" \
    >"$dir/tool.out" 2>"$dir/tool.err" &
tool_pid=$!
emu_start=$(ticks "$emu_pid")
every=$((minutes * 60 / 6))
[ "$every" -ge 10 ] || every=10
echo "memory over the run (resident):"
elapsed=0
tool_ticks=0
tool_hwm=0
while kill -0 "$tool_pid" 2>/dev/null; do
    sleep 1
    elapsed=$((elapsed + 1))
    t=$(ticks "$tool_pid")
    [ -n "$t" ] && tool_ticks=$t
    h=$(kb "$tool_pid" VmHWM)
    [ -n "$h" ] && tool_hwm=$h
    if [ $((elapsed % every)) -eq 0 ]; then
        echo "  $(clock "$elapsed")  linkping-emu $(mb "$(kb "$emu_pid" VmRSS)")  linkping $(mb "$(kb "$tool_pid" VmRSS)")"
    fi
done
t=$(ticks "$tool_pid")
[ -n "$t" ] && tool_ticks=$t
wait "$tool_pid"
tool_status=$?
tool_pid=

emu_alive=no
kill -0 "$emu_pid" 2>/dev/null && emu_alive=yes
emu_end=$(ticks "$emu_pid")
emu_hwm=$(kb "$emu_pid" VmHWM)
kill -TERM "$emu_pid" 2>/dev/null
wait "$emu_pid"
emu_status=$?
emu_pid=

echo "linkping exit status $tool_status; emulator alive at the end: $emu_alive (then exit status $emu_status on SIGTERM)"
cat "$dir/tool.out"
[ -s "$dir/tool.err" ] && sed 's/^/linkping: /' "$dir/tool.err" | tail -n 5
if [ -s "$dir/run.json" ]; then
    # Every count of the summary, the losses and link errors by kind among them.
    awk '
        function key() { match($0, /"[^"]+"/); return substr($0, RSTART + 1, RLENGTH - 2) }
        /^[ \t]*"[^"]+": *[[{]$/ { name[++depth] = key(); next }
        /^[ \t]*[[{],?$/ { name[++depth] = ""; next }
        /^[ \t]*[]}],?$/ { depth--; next }
        /^[ \t]*"[^"]+": *[0-9.e+-]+,?$/ {
            k = key(); v = $0; sub(/^[^:]*: */, "", v); sub(/,$/, "", v)
            if (depth == 1) {
                printf "  %s: %s\n", k, v
                if (k == "reports") reports = v
                if (k == "elapsed_seconds") secs = v
            } else if (depth == 2 && name[2] ~ /loss|lost|error/) {
                printf "  %s.%s: %s\n", name[2], k, v
            }
        }
        END {
            if (secs > 0) printf "reports per second: %.1f of the line limit 133.3 (%.1f%%)\n", reports / secs, 100 * reports / secs / 133.3
        }' "$dir/run.json"
fi
echo "processor time: linkping-emu $(awk -v t=$((emu_end - emu_start)) -v hz="$hz" 'BEGIN { printf "%.1f s", t / hz }') while measuring ($(awk -v t=$((emu_end - emu_start)) -v hz="$hz" -v s="$elapsed" 'BEGIN { printf "%.1f%%", 100 * t / hz / s }') of a core), linkping $(awk -v t="$tool_ticks" -v hz="$hz" 'BEGIN { printf "%.1f s", t / hz }')"
echo "peak memory (VmHWM): linkping-emu $(mb "${emu_hwm:-0}"), linkping $(mb "$tool_hwm")"
