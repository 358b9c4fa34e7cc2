#!/bin/sh
# The runs whose profile the emulator is optimised with: the instrument as it
# is used, armed and pinging with the default far end, with a jittered one,
# over a noisy line, and the default script.
#   tools/profile_runs.sh INSTRUMENTED_EMULATOR FIRMWARE_ELF PROFILE_DIR
set -eu
emu=$1
elf=$2
data=$3
rm -rf "$data"
mkdir -p "$data"
"$emu" "$elf" >/dev/null
"$emu" "$elf" --for 30s --at 1ms send:B --at 2ms press >/dev/null
"$emu" "$elf" --turnaround 100us --jitter 50us --seed 3 --reports 300 --transcript >/dev/null
"$emu" "$elf" --for 5s --at 1ms send:B --at 2ms press --noise 1e-4 --seed 1 >/dev/null
