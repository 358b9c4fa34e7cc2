#!/bin/sh
# linkping --check against the emulated board: it passes on the board as it
# is (and at a corner of the chip's timing), and fails where the board or its
# link is off, naming the failing figure and its likely cause.
# Usage: board_check.sh LINKPING_EMU LINKPING IMAGE pass|FIGURE CAUSE [EMULATOR OPTIONS...]
#   pass: the check must pass; otherwise FIGURE (echo, rate, first ping,
#   report rate, pinging) must fail with CAUSE in its likely cause.
set -u
emu=$1
tool=$2
image=$3
figure=$4
cause=$5
shift 5
fail_context="${*:-plain board}"

. "$(dirname "$0")/../lib/emu_fixture.sh"
start_emulator "$dir/link" --press-when-armed "$@"

timeout 150 "$tool" --check --duration 5s "$dir/link" >"$dir/check.out" 2>"$dir/check.err"
rc=$?
if [ "$figure" = pass ]; then
    [ "$rc" -eq 0 ] || fail "linkping --check exited with status $rc, expected 0"
    grep -q '^board check passed$' "$dir/check.out" || fail "no \"board check passed\""
    if grep -q 'FAIL' "$dir/check.out"; then fail "a figure failed"; fi
    grep -q '^pinging *pass .* 0 lost' "$dir/check.out" || fail "no pinging line with 0 lost"
    echo "PASS: the board check passes ($fail_context)"
    exit 0
fi
[ "$rc" -eq 1 ] || fail "linkping --check exited with status $rc, expected 1"
grep -q '^board check FAILED$' "$dir/check.out" || fail "no \"board check FAILED\""
# The figure's line, its expected range, then its likely cause.
awk -v f="$figure" -v c="$cause" '
    index($0, f) == 1 && $0 ~ ("^" f " +FAIL") { found = 1; next }
    found && /likely cause:/ { if (index($0, c)) ok = 1; exit }
    END { exit !ok }' "$dir/check.out" || fail "$figure does not fail with \"$cause\""
echo "PASS: the board check fails ($fail_context): $figure, $cause"
