#!/bin/sh
# The zero-turnaround figure across the silicon corners the chip's documentation
# leaves open: when a byte written to an idle transmitter starts (tx-start) and
# where in the stop bit a received byte becomes readable (rxifg), in ticks.
#   tools/corner_timing.sh [BUILD_DIR]     (default: build)
# The first ping after the press, and the pings that wait behind a report's CR LF.
# Not a test: it prints, it does not judge.
set -eu
build=${1:-build}
emu="$build/emulator/linkping-emu"
elf="$build/firmware/linkping.elf"
[ -x "$emu" ] || { echo "corner timing: no $emu (build first)" >&2; exit 2; }
[ -f "$elf" ] || { echo "corner timing: no $elf (build first)" >&2; exit 2; }

echo "zero turnaround across eUSCI corners (ticks of 256/30 MHz; first ping after the press, then 23 more):"
printf '  %-34s %12s %16s\n' "corner" "first ping" "behind CR LF"
all=""
for start in 0 1bit; do
    for rxifg in stop-end stop-mid; do
        corner="tx-start=$start,rxifg=$rxifg"
        line=$("$emu" "$elf" --turnaround 0 --reports 24 --silicon "$corner" | awk -F';' '
            NF == 2 {
                t = int($2 / 8.53333e-6 + 0.5); n++
                if (n == 1) { fmin = t; fmax = t }
                else { if (!l || t < lmin) lmin = t; if (!l || t > lmax) lmax = t; l = 1 }
            }
            END { printf "%d %d %d %d", fmin, fmax, lmin, lmax }')
        set -- $line
        printf '  %-34s %10d %11d..%d\n' "$corner" "$1" "$3" "$4"
        all="$all $line"
    done
done
echo "$all" | awk '{
    fmin = $1; fmax = $2; lmin = $3; lmax = $4
    for (i = 1; i <= NF; i += 4) {
        if ($i < fmin) fmin = $i; if ($(i + 1) > fmax) fmax = $(i + 1)
        if ($(i + 2) < lmin) lmin = $(i + 2); if ($(i + 3) > lmax) lmax = $(i + 3)
    }
    printf "  spread: first ping %d..%d ticks (%d), behind CR LF %d..%d ticks (%d)\n", fmin, fmax, fmax - fmin, lmin, lmax, lmax - lmin
}'
