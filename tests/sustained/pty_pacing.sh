#!/bin/sh
# Device time follows the wall clock in the pseudo-terminal mode while the
# board waits: linkping arms the board (in some 0.3 s) and waits for a press,
# which the host script makes at 3 s of device time; an unplug at 4 s for
# 300 ms ends when its time comes and the reports resume after linkping's
# time-out, as in a run without --pty. What is checked is what the board's
# transcript says happened when (device time); wall time only bounds the run,
# at ten times its length.
# Usage: pty_pacing.sh LINKPING_EMU LINKPING IMAGE
set -u
emu=$1
tool=$2
image=$3
. "$(dirname "$0")/../lib/emu_fixture.sh"

# Standard input held open, so that its end does not end the run.
mkfifo "$dir/input" || exit 1
exec 3<>"$dir/input"
emu_input=$dir/input
start_emulator "$dir/link" --at 3s press --at 4s unplug:300ms --for 9s --transcript --stats
"$tool" "$dir/link" --timeout 200ms --duration 8s --max-loss 100 >"$dir/tool.out" \
    2>"$dir/tool.err" &
pids=$!

# The run ends by itself at 9 s of device time: in 9 s of wall time, given 90.
wait_for 90 "the emulator's run of 9 s of device time had not ended after 90 s of wall time" \
    sh -c "! kill -0 $emu_pid 2>/dev/null"
wait_emulator
[ "$emu_rc" -eq 0 ] || fail "the emulator exited with status $emu_rc"
wait $pids
pids=

# first_after TIME PATTERN: the device time of the first transcript line after
# TIME that matches PATTERN (empty if none).
first_after() {
    awk -v t="$1" -v p="$2" '$1 + 0 > t + 0 && $0 ~ p { print $1; exit }' "$dir/emu.out"
}
grep -q 'device_s=9\.0' "$dir/emu.err" || fail "the run did not end at 9 s of device time"
armed=$(first_after 0 "far->dev 0x42")
[ -n "$armed" ] || fail "linkping never armed the board"
awk -v t="$armed" 'BEGIN { exit !(t < 3) }' || fail "linkping armed only at $armed s, after the press"
grep -q '^ *3\.000000000 button pressed' "$dir/emu.out" || fail "no press at 3 s"
ping=$(first_after 3 "dev->far 0x01")
[ -n "$ping" ] || fail "no burst after the press"
grep -q '^ *4\.000000000 unplug host->dev' "$dir/emu.out" || fail "no unplug at 4 s"
before=$(awk '$1 + 0 > 3 && $1 + 0 < 4 && / LF$/' "$dir/emu.out" | wc -l)
[ "$before" -gt 100 ] || fail "only $before report lines between the press and the unplug"
# The first answer through after the unplug, and the first report line ending after it.
answer=$(first_after 4.3 "far->dev")
resumed=$(first_after 4.3 " LF$")
[ -n "$resumed" ] || fail "no report line after the unplug ended at 4.3 s"
awk -v a="$answer" -v r="$resumed" 'BEGIN { exit !(a >= 4.3 && r < 8) }' ||
    fail "after the unplug the first answer came at $answer s, the first report at $resumed s"
after=$(awk -v t="$resumed" '$1 + 0 >= t + 0 && / LF$/' "$dir/emu.out" | wc -l)
[ "$after" -gt 100 ] || fail "only $after report lines after the unplug"
echo "PASS: armed at $armed s, first ping at $ping s, $before reports before the unplug;" \
    "first answer after it at $answer s, reports again from $resumed s ($after);" \
    "$(sed -n 's/^linkping-emu: pacing: //p' "$dir/emu.err")"
