#!/bin/sh
# The VCD as a logic analyser reads it: sigrok's UART decoder finds on TX and RX
# the bytes the far end saw, and shows the framing errors and breaks that the
# link faults cause where they happen.
# Usage: vcd_decode.sh LINKPING_EMU IMAGE
set -u
emu=$1
image=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/linkping-vcd.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}
# 1 ns steps downsampled to 10 MHz: 416 samples per bit.
decode() {
    sigrok-cli -I vcd:downsample=100 -i "$1" -P "uart:rx=$2:baudrate=24000" -A "uart=$3" 2>&1
}

# Clean: the decoded TX bytes are the bytes the far end received.
"$emu" "$image" --reports 3 --vcd "$dir/clean.vcd" --raw >"$dir/raw" || fail "clean run"
want=$(od -An -v -tx1 "$dir/raw" | tr -s ' \n' '\n' | grep . | tr 'a-f' 'A-F' | tr '\n' ' ')
got=$(decode "$dir/clean.vcd" TX rx-data | sed 's/^uart-1: //' | tr '\n' ' ')
[ "$got" = "$want" ] || fail "decoded TX '$got', the far end received '$want'"
if decode "$dir/clean.vcd" TX rx-warnings | grep -q .; then fail "warnings on a clean TX"; fi

# A break on each line: a framing error and a break where each was held low.
"$emu" "$image" --reports 4 --at 5ms break:1ms --at 14ms break:1ms --vcd "$dir/break.vcd" \
    --transcript >"$dir/transcript" || fail "run with breaks"
grep -q 'break dev->host: line held low' "$dir/transcript" || fail "no break in the transcript"
grep -q 'dev receiver: break, 0x00 rejected' "$dir/transcript" ||
    fail "the instrument's receiver did not tell the break"
for line in TX RX; do
    warnings=$(decode "$dir/break.vcd" "$line" rx-warnings:rx-break)
    echo "$warnings" | grep -q 'Frame error' || fail "no framing error decoded on $line"
    echo "$warnings" | grep -q 'Break condition' || fail "no break decoded on $line"
done
grep -q 'TX_fault' "$dir/break.vcd" || fail "no fault markers in the VCD"
echo "VCD decodes as sent, faults where they happened"
