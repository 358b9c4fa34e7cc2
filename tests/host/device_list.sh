#!/bin/sh
# linkping's device commands against the emulated board's pseudo-terminal:
# --list finds the link by its symlink and names the emulator as its far end
# and linkping as its holder while a run is on; --version; a serial number
# or a path that names no device is a one-line error with status 2.
# Usage: device_list.sh LINKPING_EMU LINKPING IMAGE
set -u
emu=$1
tool=$2
image=$3

emu_limit=300
. "$(dirname "$0")/../lib/emu_fixture.sh"
start_emulator "$dir/link" --press-when-armed

# The link is found through $TMPDIR, one of the places searched for symlinks.
TMPDIR=$dir "$tool" --list >"$dir/list.out" 2>&1 || fail "--list exited with status $?"
head -n 1 "$dir/list.out" | grep -q '^DEVICE  *TYPE  *IN USE  *DESCRIPTION$' || fail "no header"
line=$(grep "^$dir/link " "$dir/list.out") || fail "the emulator's link is not listed"
echo "$line" | grep -q " pty  *free  *-> /dev/pts/[0-9]*, far end linkping-emu (pid [0-9]*)$" ||
    fail "link listed as: $line"

# While linkping measures on it, it shows as the holder.
"$tool" --quiet --duration 20s "$dir/link" >/dev/null 2>"$dir/tool.err" &
tool_pid=$!
pids="$tool_pid $pids"
held() { "$tool" --list "$dir/link" >"$dir/list.out" 2>&1 && grep -q "by linkping (pid $tool_pid)" "$dir/list.out"; }
wait_for 10 "linkping (pid $tool_pid) not shown as the holder" held
kill -INT "$tool_pid"
wait "$tool_pid"

version=$("$tool" --version) || fail "--version exited with status $?"
echo "$version" | grep -q '^linkping [0-9][0-9.]*$' || fail "--version printed \"$version\""

expect_error() {
    "$tool" "$@" >"$dir/out.txt" 2>"$dir/error.out"
    rc=$?
    [ "$rc" -eq 2 ] || fail "linkping $* exited with status $rc, expected 2"
    [ "$(wc -l <"$dir/error.out")" -eq 1 ] || fail "linkping $*: not a one-line error"
}
expect_error --device-serial NO-SUCH-SERIAL
expect_error --list /etc/hostname
expect_error --device-serial X "$dir/link"

echo "PASS: --list shows $line"
