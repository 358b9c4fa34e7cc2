#!/bin/sh
# Programs a firmware image into a board's flash.
#
#   tools/flash.sh IMAGE             the LaunchPad's on-board XDS110 probe, with OpenOCD
#   tools/flash.sh IMAGE HOST:PORT   any GDB server (OpenOCD's, a J-Link's, linkping-emu
#                                    --blank --gdb PORT): gdb's load, compare-sections,
#                                    then a reset, and the board runs the new image
# (make flash [GDB=HOST:PORT] passes the server in FLASH_SERVER.)
#
# One line on standard error and status 1 when it did not work.
set -u
image=${1:-}
server=${2:-${FLASH_SERVER:-}}
gdb=${GDB_PROGRAM:-gdb-multiarch}
openocd=${OPENOCD:-openocd}

die() {
    echo "flash: $*" >&2
    exit 1
}

[ -n "$image" ] || die "usage: tools/flash.sh IMAGE [HOST:PORT]"
[ -f "$image" ] || die "no image at $image (make build first)"

if [ -n "$server" ]; then
    # HOST:PORT only (the host may be left out: :3333); nothing else reaches gdb.
    echo "$server" | grep -Eq '^[A-Za-z0-9.-]*:[0-9]{1,5}$' ||
        die "GDB=$server is not HOST:PORT"
    command -v "$gdb" >/dev/null || die "$gdb is not installed (tools/setup.sh installs it)"
    log=$(mktemp "${TMPDIR:-/tmp}/linkping-flash.XXXXXX") || exit 1
    trap 'rm -f "$log"' EXIT
    timeout 300 "$gdb" -batch -nx -ex "set confirm off" -ex "target remote $server" \
        -ex "load" -ex "compare-sections" -ex "monitor reset halt" -ex "detach" \
        "$image" >"$log" 2>&1 </dev/null
    if ! grep -q "^Start address" "$log"; then
        die "load through $server failed: $(grep -m 1 -iE 'error|refused|timed out|cannot|not' "$log" ||
            tail -n 1 "$log")"
    fi
    if grep -q "MIS-MATCHED" "$log" || ! grep -q "matched\." "$log"; then
        die "the flash does not hold the image after load: $(grep -m 1 'MIS-MATCHED' "$log")"
    fi
    echo "flash: $image programmed and verified through $server; the board runs it"
    exit 0
fi

command -v "$openocd" >/dev/null ||
    die "OpenOCD is not installed (apt-get install openocd), or give GDB=HOST:PORT"
case $image in
*[{}\\]*) die "the image path holds a brace or backslash, which OpenOCD's command line cannot take" ;;
esac
log=$(mktemp "${TMPDIR:-/tmp}/linkping-flash.XXXXXX") || exit 1
trap 'rm -f "$log"' EXIT
if timeout 300 "$openocd" -f board/ti_msp432_launchpad.cfg \
    -c "program {$image} verify reset exit" >"$log" 2>&1 </dev/null; then
    echo "flash: $image programmed, verified and started through the LaunchPad's XDS110"
    exit 0
fi
if grep -qiE 'xds110|no device|unable to open|libusb|LIBUSB_ERROR|not found' "$log"; then
    die "no probe answered: check the USB cable to the LaunchPad's XDS110 side, that lsusb lists 0451:bef3, and that you may open it (OpenOCD's udev rules, or the plugdev group)"
fi
die "OpenOCD failed: $(grep -m 1 -i 'error' "$log" || tail -n 1 "$log")"
