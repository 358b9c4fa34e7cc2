#!/bin/sh
# Runs a fixed set of emulated-board scenarios and keeps every output in OUT_DIR, one
# file per output, so that two builds can be compared with `diff -r`:
#   tools/identity_runs.sh BUILD_DIR OUT_DIR
# A change that must not alter behaviour leaves the two folders identical.
set -eu
build=${1:?usage: identity_runs.sh BUILD_DIR OUT_DIR}
out=${2:?usage: identity_runs.sh BUILD_DIR OUT_DIR}
emu="$build/emulator/linkping-emu"
elf="$build/firmware/linkping.elf"
[ -x "$emu" ] || { echo "identity_runs: no $emu (build first)" >&2; exit 2; }
mkdir -p "$out"

# run NAME ARGS...: the report lines on standard output, the messages on standard error.
run() {
    name=$1
    shift
    "$emu" "$elf" "$@" >"$out/$name.out" 2>"$out/$name.err" || echo "exit $?" >>"$out/$name.err"
}

run default
run default-transcript --transcript --vcd "$out/default.vcd"
run default-raw --raw
run jitter --turnaround 37us --jitter 300us --seed 8 --reports 300
run jitter-transcript --turnaround 37us --jitter 300us --seed 8 --reports 100 --transcript
run zero-turnaround --turnaround 0us --reports 100
run zero-turnaround-transcript --turnaround 0us --reports 50 --transcript
run silent --far-end silent --at 1ms send:B --for 3ms --transcript
run no-idle-skip --no-idle-skip --transcript
run bounce --at 1ms send:B --at 2ms bounce:5 --at 40ms send:S --for 60ms --transcript
run noise --noise 1e-3 --seed 3 --reports 200 --transcript
run drop --drop 0.02 --seed 5 --for 2s
run dup --dup 0.02 --seed 5 --for 2s
run break --at 1ms send:B --at 2ms press --at 50ms break:1ms --for 200ms --transcript
run unplug --at 1ms send:B --at 2ms press --at 50ms unplug:20ms --for 200ms --transcript
run far-baud --silicon far-baud=2 --reports 100
run corner-txstart --silicon tx-start=1bit,busy=startbit --reports 100 --transcript
run corner-pullup --silicon pullup-rise=50us,pmr=20us,pmr-busy=5us --reports 50 --transcript
run corner-dco --silicon dco=-2.5 --reports 100
run corner-ies --silicon ies=0,out=1 --reports 50 --transcript
run corner-rxifg --silicon rxifg=stop-mid --reports 100 --transcript
run m60 --for 60s --at 1ms send:B --at 2ms press
run m60-vcd --for 5s --at 1ms send:B --at 2ms press --vcd "$out/m5.vcd"
