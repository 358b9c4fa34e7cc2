#!/usr/bin/env bash
# The instrument under link faults, in figures (a benchmark, not a test):
#  1. the built-in responder for DEVICE_SECONDS of device time at bit error
#     rates 1e-5, 1e-4 and 1e-3 and with 1 % of the bytes dropped, the runs side
#     by side: reports, each kind of loss, the longest stall between two
#     reports, firmware faults (must be 0) and wall time;
#  2. linkping over the pseudo-terminal for PTY_SECONDS of wall time at 1e-4.
# Usage: tools/soak-faults.sh [BUILD_DIR] [DEVICE_SECONDS] [PTY_SECONDS]
# (defaults: build, 3600, 600). Seeded: the same figures each time.
set -u
build=${1:-build}
device_seconds=${2:-3600}
pty_seconds=${3:-600}
emu=$build/emulator/linkping-emu
tool=$build/host/linkping
image=$build/firmware/linkping.elf
for f in "$emu" "$tool" "$image"; do
    [ -e "$f" ] || { echo "soak-faults: $f is missing (build first)" >&2; exit 2; }
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/soak-faults.XXXXXX") || exit 2
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

runs=("noise 1e-5:--noise 1e-5" "noise 1e-4:--noise 1e-4" "noise 1e-3:--noise 1e-3"
      "drop 1%:--drop 0.01")
echo "built-in responder, ${device_seconds} s of device time per run, seed 1"
for k in "${!runs[@]}"; do
    args=${runs[$k]#*:}
    (
        start=$(date +%s.%N)
        # shellcheck disable=SC2086
        "$emu" "$image" --for "${device_seconds}s" --seed 1 $args >"$dir/$k.out" 2>"$dir/$k.err"
        echo $? >"$dir/$k.rc"
        echo "$start $(date +%s.%N)" | awk '{ printf "%.1f\n", $2 - $1 }' >"$dir/$k.wall"
    ) &
    pids+=($!)
done
wait "${pids[@]}"
pids=()

printf '%-11s %9s %9s %10s %6s %10s %7s %7s %7s %8s %9s %7s\n' run reports mismatched \
    lost unexp resent unseen stray faults stall_s firmware wall_s
for k in "${!runs[@]}"; do
    name=${runs[$k]%%:*}
    rc=$(cat "$dir/$k.rc")
    fw=0
    [ "$rc" -eq 1 ] && fw=1
    awk -v name="$name" -v fw="$fw" -v rc="$rc" -v wall="$(cat "$dir/$k.wall")" '
        /^far end:/ {
            for (i = 1; i <= NF; i++) {
                if ($(i+1) ~ /^reported/) rep = $i
                if ($(i+1) ~ /^mismatched/) mis = $i
                if ($(i+1) ~ /^lost/) lost = $i
                if ($(i+1) ~ /^unexpected/) unexp = $i
                if ($(i+1) == "answers") resent = $i
                if ($(i+1) == "for") unseen = $i
                if ($(i+1) == "stray") stray = $i
                if ($i == "stall") stall = $(i+1)
            }
        }
        /^link faults:/ {
            n = 0
            for (i = 1; i <= NF; i++) {
                if ($i == "noise" || $i == "dropped" || $i == "doubled" || $i == "break" ||
                    $i == "unplug") { gsub(";", "", $(i+1)); n += $(i+1) }
            }
            faults = n
        }
        END {
            printf "%-11s %9s %9s %10s %6s %10s %7s %7s %7s %8s %9s %7s\n", name, rep, mis, lost,
                unexp, resent, unseen, stray, faults, stall, (rc > 1 ? "error" : fw), wall
        }' "$dir/$k.out"
    [ "$rc" -le 1 ] || { echo "--- $name failed:"; cat "$dir/$k.err"; }
    [ "$rc" -eq 1 ] && { echo "--- $name: firmware fault:"; cat "$dir/$k.err"; }
done
echo "(reports: lines with the digit sent; lost: answers with no report, each answered again"
echo " or overtaken by the next ping; resent: answers sent again; unseen: answers for pings"
echo " never heard; stray: bytes out of the pings' order left unanswered; faults: noise hits,"
echo " lost and doubled bytes; stall: longest device time between two reports)"

echo
echo "linkping over the pseudo-terminal, ${pty_seconds} s of wall time at bit error rate 1e-4"
"$emu" "$image" --pty --link "$dir/link" --press-when-armed --noise 1e-4 --seed 1 \
    >"$dir/pty.out" 2>"$dir/pty.err" </dev/null &
emu_pid=$!
pids+=("$emu_pid")
for _ in $(seq 200); do
    [ -e "$dir/link" ] && break
    sleep 0.1
done
[ -e "$dir/link" ] || { echo "soak-faults: the emulator offered no link"; cat "$dir/pty.err"; exit 1; }
start=$(date +%s.%N)
"$tool" --quiet --duration "${pty_seconds}s" --max-loss 100 --csv "$dir/pty.csv" "$dir/link" >"$dir/tool.out" \
    2>"$dir/tool.err"
rc=$?
wall=$(echo "$start $(date +%s.%N)" | awk '{ printf "%.1f", $2 - $1 }')
kill -INT "$emu_pid" 2>/dev/null
wait "$emu_pid"
emu_rc=$?
cat "$dir/tool.out"
tail -n 3 "$dir/tool.err"
grep '^link faults:' "$dir/pty.out"
echo "linkping exit status $rc, emulator exit status $emu_rc (1 is a firmware fault), wall ${wall} s"
