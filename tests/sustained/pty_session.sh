#!/bin/sh
# The emulator's pseudo-terminal run with nothing attached and its ends: it
# sleeps (processor time, not wall time, is what is checked), "p" and Enter on
# its standard input press the button, the end of its input or SIGTERM,
# SIGINT or SIGHUP end it with status 0 and take its symlink away.
# Usage: pty_session.sh LINKPING_EMU IMAGE
set -u
. "$(dirname "$0")/wait_for_link.sh"
emu=$1
image=$2

dir=$(mktemp -d "${TMPDIR:-/tmp}/linkping-pty.XXXXXX") || exit 1
emu_pid=
stop_emulator() {
    if [ -n "$emu_pid" ]; then
        kill -KILL "$emu_pid" 2>/dev/null
        wait "$emu_pid" 2>/dev/null
        emu_pid=
    fi
}
trap 'exec 3>&- 2>/dev/null; stop_emulator; rm -rf "$dir"' EXIT
trap 'exit 1' INT TERM HUP PIPE

fail() {
    stop_emulator
    echo "FAIL: $*"
    [ -s "$dir/emu.err" ] && { echo "--- emu.err"; tail -n 20 "$dir/emu.err"; }
    exit 1
}


ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# 1. Input from a pipe that this script holds open: p presses, its end ends.
mkfifo "$dir/input" || exit 1
exec 3<>"$dir/input"
"$emu" "$image" --pty --link "$dir/link" <"$dir/input" 3>&- >/dev/null 2>"$dir/emu.err" &
emu_pid=$!
wait_for_link "$emu_pid" "$dir/link"

# Idle: nothing attached, the instrument waits for "B". Five seconds of wall
# time cost next to no processor time (a busy loop would take all five).
hz=$(getconf CLK_TCK)
before=$(ticks "$emu_pid")
sleep 5
used=$(($(ticks "$emu_pid") - before))
[ "$used" -le "$hz" ] || fail "idle for 5 s, the emulator used $used ticks of processor time ($hz a second)"

echo "p" >&3
tries=0
until grep -q "button pressed at" "$dir/emu.err"; do
    tries=$((tries + 1))
    [ "$tries" -le 300 ] || fail "p and Enter pressed no button"
    sleep 0.1
done
exec 3>&-
wait "$emu_pid"
rc=$?
emu_pid=
[ "$rc" -eq 0 ] || fail "after the end of its input the emulator exited with status $rc"
grep -q "end of standard input: run ended" "$dir/emu.err" || fail "no word on why the run ended"
[ ! -e "$dir/link" ] && [ ! -L "$dir/link" ] || fail "the symlink outlived the run"

# 2. Each ending signal: status 0, the symlink gone.
for sig in TERM INT HUP; do
    "$emu" "$image" --pty --link "$dir/link" --press-when-armed </dev/null >/dev/null \
        2>"$dir/emu.err" &
    emu_pid=$!
    wait_for_link "$emu_pid" "$dir/link"
    kill -"$sig" "$emu_pid"
    wait "$emu_pid"
    rc=$?
    emu_pid=
    [ "$rc" -eq 0 ] || fail "on SIG$sig the emulator exited with status $rc"
    grep -q ": run ended" "$dir/emu.err" || fail "no word on why the run ended (SIG$sig)"
    [ ! -L "$dir/link" ] || fail "the symlink outlived the run (SIG$sig)"
done

echo "PASS: idle $used ticks in 5 s, p pressed the button, input's end and SIGTERM, SIGINT, SIGHUP end the run"
