#!/bin/sh
# linkping --probe against the emulated board at one silicon corner: the DCO
# error it prints is within 0.1 percentage points of the corner's own, its
# exit status says whether that is within the DCO's tolerance, and what it
# suggests names the case. PERCENT, STATUS and TEXT may each hold
# alternatives separated by "/", taken pairwise: one of them must hold whole.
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
error=$(sed -n 's/^DCO error \([-+0-9.]*\) % .*/\1/p' "$dir/probe.out")
[ -n "$error" ] || fail "no DCO error printed (status $rc)"
n=1
while :; do
    x=$(echo "$expected" | awk -F/ -v n=$n '{ print $n }')
    [ -n "$x" ] || fail "DCO error $error %, status $rc: none of $expected (status $expected_rc, \"$text\")"
    s=$(echo "$expected_rc" | awk -F/ -v n=$n '{ print $n }')
    t=$(echo "$text" | awk -F/ -v n=$n '{ print $n }')
    if [ "$rc" -eq "$s" ] && grep -q "$t" "$dir/probe.out" &&
        awk -v e="$error" -v x="$x" 'BEGIN { d = e - x; exit !(d <= 0.1 && d >= -0.1) }'; then
        break
    fi
    n=$((n + 1))
done
echo "PASS: --silicon $corner: DCO error $error % (corner $x %), \"$t\""
