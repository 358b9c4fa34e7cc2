#!/bin/sh
# linkping --probe against the emulated board at one silicon corner: the DCO
# error it prints is within 0.1 percentage points of the corner's own, its
# exit status says whether that is within the DCO's tolerance, and what it
# suggests names the case.
# Usage: probe_corner.sh LINKPING_EMU LINKPING IMAGE CORNER PERCENT STATUS TEXT
set -u
emu=$1
tool=$2
image=$3
corner=$4
expected=$5
expected_rc=$6
text=$7
fail_context="--silicon $corner"

. "$(dirname "$0")/../lib/emu_fixture.sh"
start_emulator "$dir/link" --press-when-armed --silicon "$corner"

timeout 120 "$tool" --probe "$dir/link" >"$dir/probe.out" 2>"$dir/probe.err"
rc=$?
[ "$rc" -eq "$expected_rc" ] || fail "linkping --probe exited with status $rc, expected $expected_rc"
error=$(sed -n 's/^DCO error \([-+0-9.]*\) % .*/\1/p' "$dir/probe.out")
[ -n "$error" ] || fail "no DCO error printed"
awk -v e="$error" -v x="$expected" 'BEGIN { d = e - x; exit !(d <= 0.1 && d >= -0.1) }' ||
    fail "DCO error $error %, expected $expected % within 0.1"
grep -q "$text" "$dir/probe.out" || fail "the suggestion does not say \"$text\""
echo "PASS: --silicon $corner: DCO error $error % (corner $expected %)"
