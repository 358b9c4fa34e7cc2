#!/bin/sh
# The emulator's pseudo-terminal run with nothing attached and its ends: it
# sleeps (processor time, not wall time, is what is checked), "p" and Enter on
# its standard input press the button, the end of its input or SIGTERM,
# SIGINT or SIGHUP end it with status 0 and take its symlink away.
# Usage: pty_session.sh LINKPING_EMU IMAGE
set -u
emu=$1
image=$2

# The emulator runs bare (its own process is watched), and whatever is left
# of it at exit is killed outright.
emu_limit=
stop_signal=KILL
. "$(dirname "$0")/../lib/emu_fixture.sh"
trap 'exec 3>&- 2>/dev/null; stop_all; rm -rf "$dir"' EXIT

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# 1. Input from a pipe that this script holds open: p presses, its end ends.
mkfifo "$dir/input" || exit 1
exec 3<>"$dir/input"
emu_input=$dir/input
start_emulator "$dir/link"
emu_input=

# Idle: nothing attached, the instrument waits for "B". Five seconds of wall
# time cost next to no processor time (a busy loop would take all five).
hz=$(getconf CLK_TCK)
before=$(ticks "$emu_pid")
sleep 5
used=$(($(ticks "$emu_pid") - before))
[ "$used" -le "$hz" ] || fail "idle for 5 s, the emulator used $used ticks of processor time ($hz a second)"

echo "p" >&3
wait_for 30 "p and Enter pressed no button" grep -q "button pressed at" "$dir/emu.err"
exec 3>&-
wait_emulator
[ "$emu_rc" -eq 0 ] || fail "after the end of its input the emulator exited with status $emu_rc"
grep -q "end of standard input: run ended" "$dir/emu.err" || fail "no word on why the run ended"
[ ! -e "$dir/link" ] && [ ! -L "$dir/link" ] || fail "the symlink outlived the run"

# 2. Each ending signal: status 0, the symlink gone.
for sig in TERM INT HUP; do
    start_emulator "$dir/link" --press-when-armed
    stop_emulator "$sig"
    [ "$emu_rc" -eq 0 ] || fail "on SIG$sig the emulator exited with status $emu_rc"
    grep -q ": run ended" "$dir/emu.err" || fail "no word on why the run ended (SIG$sig)"
    [ ! -L "$dir/link" ] || fail "the symlink outlived the run (SIG$sig)"
done

echo "PASS: idle $used ticks in 5 s, p pressed the button, input's end and SIGTERM, SIGINT, SIGHUP end the run"
