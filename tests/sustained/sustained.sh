#!/bin/sh
# Sustained use: linkping measures against the emulated board over its
# pseudo-terminal for SECONDS (default 95), longer than the emulator used to
# last. Both must stay alive, no report may be lost, and the emulator's
# resident memory must stay flat: the largest sample of the last 30 s may not
# exceed the largest of the first 15-30 s by more than 8 MB (a translation or
# buffer leak grows without bound; a healthy run stays within a few hundred kB).
# Usage: sustained.sh LINKPING_EMU LINKPING IMAGE [SECONDS]
set -u
emu=$1
tool=$2
image=$3
seconds=${4:-95}

# The emulator runs bare (its memory is watched), and whatever is left at exit
# is killed outright.
emu_limit=
stop_signal=KILL
. "$(dirname "$0")/../lib/emu_fixture.sh"
start_emulator "$dir/link" --press-when-armed

"$tool" "$dir/link" --duration "${seconds}s" --quiet --json "$dir/run.json" \
    >"$dir/tool.out" 2>"$dir/tool.err" &
tool_pid=$!
pids=$tool_pid

# Resident memory every 5 s, as "SECONDS KB".
elapsed=0
while kill -0 "$tool_pid" 2>/dev/null; do
    sleep 5
    elapsed=$((elapsed + 5))
    kill -0 "$emu_pid" 2>/dev/null || fail "the emulator died after about $elapsed s"
    rss=$(awk '$1 == "VmRSS:" { print $2 }' "/proc/$emu_pid/status")
    echo "$elapsed $rss" >>"$dir/rss.log"
    # Bounded on its own too, should linkping hang.
    [ "$elapsed" -le $((seconds + 120)) ] || fail "linkping still running after $elapsed s"
done
wait "$tool_pid"
rc=$?
pids=
[ "$rc" -eq 0 ] || fail "linkping exited with status $rc"
kill -0 "$emu_pid" 2>/dev/null || fail "the emulator did not outlive the run"
stop_emulator TERM
[ "$emu_rc" -eq 0 ] || fail "on SIGTERM the emulator exited with status $emu_rc"

summary=$(grep ' pings, ' "$dir/tool.out") || fail "no summary"
pings=$(echo "$summary" | awk '{ print $1 }')
reports=$(echo "$summary" | awk '{ print $3 }')
[ "$pings" -ge 100 ] || fail "only $pings pings in $seconds s"
[ "$pings" -eq "$reports" ] || fail "$pings pings but $reports reports: $summary"
echo "$summary" | grep -q ' 0 lost' || fail "reports lost: $summary"
if grep -q '^link errors' "$dir/tool.out"; then fail "errors on the link"; fi

flat=$(awk -v end="$elapsed" '
    $1 >= 15 && $1 <= 30 && $2 > early { early = $2 }
    $1 > end - 30 && $2 > late { late = $2 }
    END {
        printf "early %d kB, late %d kB\n", early, late
        exit !(early > 0 && late <= early + 8192)
    }' "$dir/rss.log") || fail "resident memory grew: $flat"

echo "PASS: $pings round trips in $seconds s, none lost; emulator memory $flat"
