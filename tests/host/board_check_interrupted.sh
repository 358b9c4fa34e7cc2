#!/bin/sh
# linkping --check stopped by Ctrl-C while pinging: it still judges what it
# measured, but the pinging fails as interrupted rather than passing on a
# stretch shorter than asked.
# Usage: board_check_interrupted.sh LINKPING_EMU LINKPING IMAGE
set -u
emu=$1
tool=$2
image=$3

. "$(dirname "$0")/../lib/emu_fixture.sh"
start_emulator "$dir/link" --press-when-armed

timeout 150 "$tool" --check --duration 10m "$dir/link" >"$dir/check.out" 2>"$dir/check.err" &
check=$!
pids=$check
wait_for 60 "the check never started pinging" grep -q '^pinging for' "$dir/check.out"
kill -INT "$check"
wait "$check"
rc=$?
pids=
[ "$rc" -eq 1 ] || fail "linkping --check exited with status $rc after Ctrl-C, expected 1"
grep -q '^pinging *FAIL' "$dir/check.out" || fail "the pinging does not fail"
grep -q 'likely cause: interrupted after [0-9.]* s of pinging' "$dir/check.out" ||
    fail "the pinging's cause is not the interruption"
grep -q '^board check FAILED$' "$dir/check.out" || fail "no \"board check FAILED\""
echo "PASS: a check cut short by Ctrl-C fails as interrupted"
