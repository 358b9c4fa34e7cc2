#!/bin/sh
# Debian's gdb-multiarch in batch mode against the real image on the emulated
# board: one named case per run. Both programs run under `timeout`, so a
# failure can never hang the suite.
# Usage: gdb_batch.sh LINKPING_EMU IMAGE FIRMWARE_MAIN_SOURCE CASE CHIP_ADDRESSES
# CHIP_ADDRESSES prints the register addresses and memory ranges the cases use
# (UCA2IFG=0x..., FLASH_RANGE='first end', ...), from the emulator's memory map.
set -u
emu=$1
image=$2
source=$3
case=$4
chip_addresses=$5
gdb=${GDB:-gdb-multiarch}

fail_context=$case
. "$(dirname "$0")/../../lib/emu_fixture.sh"

command -v "$gdb" >/dev/null || fail "$gdb is not installed (tools/setup.sh installs it)"
addresses=$("$chip_addresses") || fail "$chip_addresses failed"
eval "$addresses"

# The port the emulator says it listens on, in port, once it has said so.
debugger_port() {
    port=$(sed -n 's/.*debugger connection on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$dir/emu.err")
    [ -n "$port" ]
}

# Starts the emulator with a debugger port chosen by the system and learns it.
start_with_debugger() {
    launch_emulator --gdb 0 "$@"
    await_emulator 30 "debugger port" debugger_port
}

# A blank board (erased flash, no image) waiting for a debugger, with OPTIONS.
start_blank() {
    timeout 120 "$emu" --blank --gdb 0 "$@" >"$dir/emu.out" 2>"$dir/emu.err" </dev/null 3>&- &
    emu_pid=$!
    await_emulator 30 "debugger port" debugger_port
}

# gdb on the image, connected to the board, then the commands given (-ex ...).
run_gdb() {
    timeout 120 "$gdb" -batch -nx -ex "set pagination off" -ex "set confirm off" \
        -ex "target remote :$port" "$@" "$image" >"$dir/gdb.out" 2>&1 </dev/null
}

# The emulator's exit status, in status, after the debugger has gone.
emulator_status() {
    wait_emulator
    status=$emu_rc
}

expect() {
    grep -q -- "$1" "$dir/gdb.out" || fail "gdb did not print: $1"
}

# gdb's value of history entry N ($N = VALUE).
value() {
    sed -n "s/^\\\$$1 = \\(.*\\)\$/\\1/p" "$dir/gdb.out" | head -n 1
}

# The emulator's output equals a run with the same options and no debugger.
same_as_undisturbed_run() {
    timeout 120 "$emu" "$image" "$@" >"$dir/reference.out" 2>/dev/null </dev/null ||
        fail "the reference run failed"
    cmp -s "$dir/emu.out" "$dir/reference.out" ||
        fail "the run with a debugger differs from the one without: $(diff "$dir/reference.out" "$dir/emu.out" | head -n 6)"
}

case $case in
break_receive)
    # Stop in the receive handler when "B" arrives; the debugger's reads of
    # RXBUF leave the receive flag set, the handler still reads "B". A second
    # debugger meanwhile is refused.
    start_with_debugger --gdb-wait --reports 2
    run_gdb -ex "break EUSCIA2_IRQHandler" -ex "continue" \
        -ex "p/x *(unsigned short *)$UCA2IFG" \
        -ex "p/c *(unsigned char *)$UCA2RXBUF" -ex "p/c *(unsigned char *)$UCA2RXBUF" \
        -ex "p/x *(unsigned short *)$UCA2IFG" \
        -ex "shell timeout 60 $gdb -batch -nx -ex 'target remote :$port' >$dir/second.out 2>&1" \
        -ex "delete" -ex "watch rxByte" -ex "continue" -ex "p rxByte" -ex "delete" -ex "detach"
    emulator_status
    expect "Breakpoint 1, EUSCIA2_IRQHandler"
    ifg=$(value 1)
    [ $((ifg & 1)) -eq 1 ] || fail "the receive flag was not set at the handler: $ifg"
    [ "$(value 2)" = "66 'B'" ] && [ "$(value 3)" = "66 'B'" ] || fail "RXBUF did not read B twice"
    [ "$(value 4)" = "$ifg" ] || fail "reading RXBUF through the debugger changed UCA2IFG: $ifg, $(value 4)"
    expect "New value = 66 'B'"
    [ "$(value 5)" = "66 'B'" ] || fail "rxByte is not B"
    grep -q "already connected" "$dir/second.out" || fail "a second debugger was not refused: $(cat "$dir/second.out")"
    [ "$status" -eq 0 ] || fail "the emulator ended with status $status"
    same_as_undisturbed_run --reports 2
    ;;
step_flag)
    # Step over the flag store and the timer halt of the answer handling.
    line=$(grep -n 'echoFlag = 1;' "$source" | head -n 1 | cut -d: -f1)
    [ -n "$line" ] || fail "no 'echoFlag = 1;' in $source"
    start_with_debugger --gdb-wait --reports 3
    run_gdb -ex "break $(basename "$source"):$line" -ex "continue" -ex "p echoFlag" \
        -ex "p/x *(unsigned int *)$T32CONTROL1" -ex "next" -ex "p echoFlag" -ex "next" \
        -ex "p/x *(unsigned int *)$T32CONTROL1" -ex "delete" -ex "detach"
    emulator_status
    expect "Breakpoint 1, "
    [ "$(value 1)" = "0" ] || fail "echoFlag before the store: $(value 1)"
    [ "$(value 3)" = "1" ] || fail "echoFlag after the store: $(value 3)"
    before=$(value 2)
    after=$(value 4)
    [ $((before & 0x80)) -ne 0 ] || fail "Timer32 was not running before the halt: $before"
    [ $((after & 0x80)) -eq 0 ] || fail "Timer32 still runs after the halt: $after"
    [ "$status" -eq 0 ] || fail "the emulator ended with status $status"
    same_as_undisturbed_run --reports 3
    ;;
step_exception)
    # Single steps out of the receive handler back to the main loop, then a
    # step with the button's interrupt pending enters its handler (before its
    # first instruction). The press comes after the return: pending at the
    # return, it would chain straight into the button handler.
    start_with_debugger --gdb-wait --at 1ms send:B --for 20ms
    cat >"$dir/steps.gdb" <<'GDB'
break EUSCIA2_IRQHandler
continue
delete
set $steps = 0
while ($xpsr & 0x1ff) != 0 && $steps < 100000
  stepi
  set $steps = $steps + 1
end
p/x $xpsr & 0x1ff
p/x $xpsr >> 24 & 1
monitor press
stepi
p/x $xpsr & 0x1ff
p butFlag
monitor release
monitor press
monitor maskisr off
stepi
p $pc == PORT1_IRQHandler
p/x $xpsr & 0x1ff
p/x $xpsr >> 24 & 1
bt
monitor maskisr on
monitor fly
p 42
detach
GDB
    run_gdb -x "$dir/steps.gdb"
    emulator_status
    [ "$(value 1)" = "0x0" ] || fail "stepping did not leave the handler: IPSR $(value 1)"
    [ "$(value 2)" = "0x1" ] || fail "the Thumb bit of xPSR is clear right after the return"
    [ "$(value 3)" = "0x0" ] || fail "a step with interrupts masked entered a handler: IPSR $(value 3)"
    [ "$(value 4)" = "1" ] || fail "the pending handler did not run to its return inside the step"
    [ "$(value 5)" = "true" ] || fail "with maskisr off the step did not enter PORT1_IRQHandler"
    [ "$(value 6)" = "0x33" ] || fail "IPSR in the button handler: $(value 6)"
    [ "$(value 7)" = "0x1" ] || fail "the Thumb bit of xPSR is clear right after the entry"
    expect "<signal handler called>"
    expect "unknown monitor command"
    # The unknown command did not end the command file.
    [ "$(value 8)" = "42" ] || fail "the command file ended at the unknown monitor command"
    [ "$status" -eq 0 ] || fail "the emulator ended with status $status"
    ;;
watch_flags)
    # A write watchpoint on butFlag stops once the button handler has stored
    # it (at the end of the handler's block: back in main, after its return);
    # a read watchpoint on echoFlag stops in the main loop.
    start_with_debugger --gdb-wait --reports 2
    run_gdb -ex "watch butFlag" -ex "continue" -ex "bt 1" -ex "p butFlag" -ex "delete" \
        -ex "rwatch echoFlag" -ex "continue" -ex "bt 1" -ex "delete" -ex "detach"
    emulator_status
    expect "Hardware watchpoint 1: butFlag"
    expect "Old value = 0"
    expect "New value = 1"
    [ "$(value 1)" = "1" ] || fail "butFlag: $(value 1)"
    expect "Hardware read watchpoint 2: echoFlag"
    grep -q "^#0 .*main ()" "$dir/gdb.out" || fail "the read did not stop in main"
    [ "$status" -eq 0 ] || fail "the emulator ended with status $status"
    same_as_undisturbed_run --reports 2
    ;;
registers)
    # Core, system and floating-point registers once echoTime is computed: the
    # handler loads it into s0 to print it, and s0 (and d0 under it) holds its bits.
    start_with_debugger --gdb-wait --reports 2
    run_gdb -ex "watch echoTime" -ex "continue" -ex "delete" -ex "rwatch echoTime" \
        -ex "continue" -ex "x/wx &echoTime" -ex "info registers" -ex "info all-registers" \
        -ex "p \$s0 == echoTime" -ex "p/x \$fpscr" -ex "delete" -ex "detach"
    emulator_status
    expect "Hardware watchpoint 1: echoTime"
    expect "Hardware read watchpoint 2: echoTime"
    for r in r0 sp lr pc xpsr msp psp primask basepri faultmask control d15 s31 fpscr; do
        grep -q "^$r  *0x\|^$r  *[-0-9]" "$dir/gdb.out" || fail "no register $r shown"
    done
    bits=$(sed -n 's/^0x2[0-9a-f]*.*:[[:space:]]*\(0x[0-9a-f]*\)$/\1/p' "$dir/gdb.out" | head -n 1)
    [ -n "$bits" ] && [ "$bits" != "0x00000000" ] || fail "echoTime has no value: $bits"
    grep -q "^s0 .*(raw $bits)" "$dir/gdb.out" || fail "s0 does not hold echoTime's bits $bits"
    [ "$(value 1)" = "true" ] || fail "\$s0 == echoTime: $(value 1)"
    [ "$status" -eq 0 ] || fail "the emulator ended with status $status"
    ;;
vector_table)
    # The vector table read through the debugger equals the image's.
    words=$(timeout 60 "$gdb" -batch -nx -ex "p sizeof(interruptVectors) / 4" "$image" 2>&1 |
        sed -n 's/^\$1 = //p')
    [ -n "$words" ] && [ "$words" -ge 16 ] || fail "no vector table in the image: $words"
    timeout 60 "$gdb" -batch -nx -ex "x/${words}xw 0" "$image" 2>&1 | grep '^0x' >"$dir/image.txt"
    start_with_debugger --gdb-wait --reports 1
    run_gdb -ex "x/${words}xw 0" -ex "detach"
    emulator_status
    grep '^0x' "$dir/gdb.out" >"$dir/board.txt"
    [ -s "$dir/board.txt" ] || fail "the debugger read nothing"
    cmp -s "$dir/board.txt" "$dir/image.txt" ||
        fail "vector table differs: $(diff "$dir/image.txt" "$dir/board.txt" | head -n 4)"
    ;;
halt_resume)
    # Stop at the sixth receive interrupt, wait a while, step into the handler,
    # and continue to the end: every report and time is as without the halt,
    # and gdb learns how the program ended.
    start_with_debugger --gdb-wait --reports 12
    run_gdb -ex "break EUSCIA2_IRQHandler" -ex "ignore 1 5" -ex "continue" -ex "shell sleep 2" \
        -ex "stepi" -ex "stepi" -ex "stepi" -ex "monitor time" -ex "delete" -ex "continue"
    emulator_status
    expect "Breakpoint 1, EUSCIA2_IRQHandler"
    expect "device time 0\.0"
    expect "exited normally"
    [ "$status" -eq 0 ] || fail "the emulator ended with status $status"
    same_as_undisturbed_run --reports 12
    ;;
interrupt)
    # Ctrl-C in gdb halts a running board (armed, waiting for an answer that
    # never comes); kill ends the program.
    start_with_debugger --far-end silent --no-idle-skip --for 600s
    # --foreground: timeout passes the signal to gdb alone, once (a second
    # interrupt would make gdb give up waiting).
    timeout --foreground 120 "$gdb" -batch -nx -ex "set pagination off" -ex "set confirm off" \
        -ex "target remote :$port" -ex "continue" -ex "monitor time" -ex "monitor led" \
        -ex "kill" "$image" >"$dir/gdb.out" 2>&1 </dev/null &
    gdb_pid=$!
    sleep 2
    kill -INT "$gdb_pid"
    wait "$gdb_pid"
    emulator_status
    expect "received signal SIGINT"
    expect "device time "
    expect "LED on"
    [ "$status" -eq 0 ] || fail "the emulator ended with status $status"
    ;;
next_masked)
    # next over the wait for the answer while the answer arrives stays in
    # main: the receive handler runs to its return inside the step, and the
    # step itself runs with interrupts masked. With maskisr off, the same next
    # lands in the handler.
    line=$(grep -n 'UART_transmitData(EUSCI_A2_BASE, txByte);' "$source" | head -n 1 | cut -d: -f1)
    [ -n "$line" ] || fail "no UART_transmitData line in $source"
    start_with_debugger --gdb-wait --reports 2
    run_gdb -ex "break $(basename "$source"):$line" -ex "continue" -ex "next" -ex "next" \
        -ex "bt 1" -ex "p 1" -ex "monitor maskisr off" -ex "continue" -ex "next" -ex "next" \
        -ex "bt 1" -ex "delete" -ex "detach"
    emulator_status
    first=$(sed -n '/^\$1 = 1/q;/^#0 /p' "$dir/gdb.out")
    echo "$first" | grep -q "main ()" || fail "next over the wait did not stay in main: $first"
    grep -q "^#0 .*EUSCIA2_IRQHandler" "$dir/gdb.out" ||
        fail "with maskisr off, next did not enter the handler (the fixture lost its point)"
    [ "$status" -eq 0 ] || fail "the emulator ended with status $status"
    same_as_undisturbed_run --reports 2
    ;;
watch_memory)
    # Watchpoints are hooks on the watched ranges: with one set, hits and the
    # run to the end cost no more memory than a run without (the emulator's
    # own peak, from --stats), and the output is the same. A fifth watchpoint
    # is refused: the chip has four comparators.
    peak() { sed -n 's/.*peak_kib=\([0-9]*\).*/\1/p' "$1"; }
    timeout 120 "$emu" "$image" --stats >"$dir/plain.out" 2>"$dir/plain.err" </dev/null ||
        fail "the run without a debugger failed"
    start_with_debugger --gdb-wait --stats
    run_gdb -ex "watch rxByte" -ex "watch txByte" -ex "watch echoFlag" -ex "watch butFlag" \
        -ex "watch timerVal" -ex "continue" -ex "delete" -ex "watch echoTime" -ex "continue" \
        -ex "continue" -ex "p 7" -ex "delete" -ex "continue"
    emulator_status
    expect "too many hardware breakpoints/watchpoints"
    [ "$(grep -c '^New value = ' "$dir/gdb.out")" -eq 2 ] || fail "echoTime did not change twice"
    [ "$(value 1)" = "7" ] || fail "the watchpoint hits did not come back to gdb"
    expect "exited normally"
    grep -q "four comparators\|4 comparators" "$dir/emu.err" || fail "the refusal was not explained"
    [ "$status" -eq 0 ] || fail "the emulator ended with status $status"
    plain=$(peak "$dir/plain.err")
    watched=$(peak "$dir/emu.err")
    [ -n "$plain" ] && [ -n "$watched" ] || fail "no peak memory in --stats"
    echo "peak memory: $plain KiB without a debugger, $watched KiB with watchpoints"
    [ "$watched" -le $((plain + 8192)) ] ||
        fail "watchpoints took the peak from $plain KiB to $watched KiB"
    grep -v '^linkping-emu' "$dir/emu.out" | cmp -s - "$dir/plain.out" ||
        fail "the output with watchpoints differs: $(diff "$dir/plain.out" "$dir/emu.out" | head -n 4)"
    ;;
blank_load)
    # A blank board learns its flash from the memory map, gdb programs it
    # with load (the flash packets), compare-sections finds every section as
    # loaded, and after a reset the board runs the default scenario with the
    # same output as the image given on the command line.
    start_blank
    run_gdb -ex "info mem" -ex "x/2xw 0" -ex "load" -ex "compare-sections" \
        -ex "set *(unsigned *)0x100 = 0" -ex "monitor reset halt" \
        -ex "maint flush register-cache" -ex "p/x \$pc == (*(unsigned *)4 & ~1)" -ex "continue"
    emulator_status
    expect "$FLASH_RANGE flash blocksize $FLASH_BLOCK"
    expect "$INFO_RANGE flash blocksize $FLASH_BLOCK"
    expect "$SRAM_RANGE rw"
    expect "^0x0 .*:.0xffffffff.0xffffffff"
    expect "Section .text, range .*: matched."
    grep -q "MIS-MATCHED" "$dir/gdb.out" && fail "a section does not match after load"
    expect "Writing to flash memory forbidden"
    [ "$(value 1)" = "0x1" ] || fail "the reset did not start from the loaded vector table"
    expect "exited normally"
    [ "$status" -eq 0 ] || fail "the emulator ended with status $status"
    same_as_undisturbed_run
    ;;
flash_script)
    # make flash GDB=HOST:PORT's script against a blank board: it programs and
    # verifies the image and lets the board run it, which then reports as the
    # image given on the command line does. A bad server is one line, status 1.
    flash="$(dirname "$0")/../../../tools/flash.sh"
    start_blank
    sh "$flash" "$image" "127.0.0.1:$port" >"$dir/flash.out" 2>&1 || fail "flash.sh failed"
    grep -q "programmed and verified" "$dir/flash.out" || fail "flash.sh did not say it verified"
    emulator_status
    [ "$status" -eq 0 ] || fail "the emulator ended with status $status"
    same_as_undisturbed_run
    for bad in "localhost" "127.0.0.1:80;true" "a b:1"; do
        sh "$flash" "$image" "$bad" >"$dir/flash.out" 2>&1 && fail "flash.sh took $bad"
        [ "$(wc -l <"$dir/flash.out")" -eq 1 ] || fail "$bad: not one line: $(cat "$dir/flash.out")"
    done
    ;;
pty_idle)
    # A board on a pseudo-terminal with nothing on it sleeps between device
    # events: a debugger connecting is still answered at once, and so is its
    # Ctrl-C after a continue (the board waits for "B" that never comes).
    launch_emulator --gdb 0 --pty --link "$dir/link" --press-when-armed
    await_emulator 30 "debugger port" debugger_port
    await_emulator 30 "link" test -L "$dir/link"
    sleep 1
    timeout 60 "$gdb" -batch -nx -ex "set remotetimeout 5" -ex "target remote :$port" \
        -ex "monitor time" -ex "detach" "$image" >"$dir/gdb.out" 2>&1 </dev/null
    expect "device time "
    timeout --foreground 120 "$gdb" -batch -nx -ex "set remotetimeout 5" \
        -ex "target remote :$port" -ex "shell touch $dir/continuing" -ex "continue" \
        -ex "monitor time" -ex "detach" "$image" >"$dir/gdb2.out" 2>&1 </dev/null &
    gdb_pid=$!
    pids="$pids $gdb_pid"
    wait_for 60 "gdb did not get to continue" test -e "$dir/continuing"
    sleep 1
    kill -INT "$gdb_pid"
    wait "$gdb_pid"
    cp "$dir/gdb2.out" "$dir/gdb.out"
    expect "received signal SIGINT"
    expect "device time "
    stop_emulator
    [ "$emu_rc" -eq 0 ] || fail "the emulator ended with status $emu_rc"
    ;;
monitor)
    # The far end and the button from the debugger's console.
    start_with_debugger --gdb-wait --at 1s send:S --for 1s
    run_gdb -ex "rwatch butFlag" -ex "continue" -ex "delete" \
        -ex "monitor led" -ex "monitor send B" -ex "monitor press" -ex "watch butFlag" \
        -ex "continue" -ex "monitor led" -ex "monitor release" -ex "monitor fly" -ex "delete" \
        -ex "detach"
    emulator_status
    expect "LED off"
    expect "the far end sends 1 byte"
    expect "button S1 pressed"
    expect "New value = 1"
    expect "LED on"
    expect "unknown monitor command"
    [ "$status" -eq 0 ] || fail "the emulator ended with status $status"
    ;;
monitor_reset)
    # A reset of an armed board (LED on, button line enabled, the echo sent):
    # the handler is stopped in when the ignored byte "x" arrives (the
    # condition reads RXBUF through the debugger, which leaves the byte for the
    # handler). The board starts again from the reset vector, and the bursts
    # that the next "B" and press start report exactly what a fresh board given
    # the same script, shifted to the reset, reports. (The far end is not
    # reset: it has seen no ping before the reset.)
    start_with_debugger --gdb-wait --at 1ms send:B --at 1500us send:x --at 10ms send:B \
        --at 11ms press --for 80ms
    run_gdb -ex "break EUSCIA2_IRQHandler if *(unsigned char *)$UCA2RXBUF == 'x'" \
        -ex "continue" -ex "delete" -ex "monitor led" -ex "monitor time" \
        -ex "monitor reset halt" -ex "maint flush register-cache" -ex "p/x \$pc" \
        -ex "p/x *(unsigned short *)$UCA2CTLW0" -ex "monitor led" -ex "detach"
    emulator_status
    expect "reset: peripherals at their reset values"
    [ "$(grep '^LED ' "$dir/gdb.out" | tr '\n' ' ')" = "LED on LED off " ] ||
        fail "the LED was not lit before the reset and out after it"
    at=$(sed -n 's/^device time .* s (\([0-9]*\) ps).*/\1/p' "$dir/gdb.out")
    [ -n "$at" ] || fail "no device time before the reset"
    expect "type maint flush register-cache"
    [ "$(value 1)" = "$(sed -n 's/.*reset vector 0x0*\([0-9A-F]*\).*/0x\1/p' "$dir/gdb.out" |
        tr 'A-F' 'a-f')" ] || fail "pc after the reset: $(value 1)"
    [ "$(value 2)" = "0x1" ] || fail "eUSCI_A2 not held in reset (UCSWRST) after the reset: $(value 2)"
    [ "$status" -eq 0 ] || fail "the emulator ended with status $status"
    ns() { printf '%d.%03dns' $(($1 / 1000)) $(($1 % 1000)); }
    timeout 120 "$emu" "$image" --at "$(ns $((10000000000 - at)))" send:B \
        --at "$(ns $((11000000000 - at)))" press --for "$(ns $((80000000000 - at)))" \
        >"$dir/reference.out" 2>/dev/null </dev/null || fail "the fresh run failed"
    after=$(awk -v t="$at" '$1 ~ /^[0-9.]+$/ && $1 * 1e12 > t && $2 ~ /;/ { print $2 }' "$dir/emu.out")
    fresh=$(awk '$1 ~ /^[0-9.]+$/ && $2 ~ /;/ { print $2 }' "$dir/reference.out")
    [ -n "$fresh" ] || fail "the fresh run reported nothing"
    [ "$after" = "$fresh" ] || fail "reports after the reset differ from a fresh board's:
$(echo "$after" | head -n 4) / $(echo "$fresh" | head -n 4)"
    ;;
fault)
    # A fault stops the board for the debugger, with the message on its
    # console; continuing ends the program with the emulator's status 1.
    start_with_debugger --gdb-wait --reports 2
    run_gdb -ex "break main" -ex "continue" -ex "set \$pc = 0x30000000" -ex "continue" \
        -ex "p/x \$pc" -ex "continue"
    emulator_status
    expect "the board faulted: BusFault: instruction fetch from unmapped address 0x30000000"
    expect "received signal SIGSEGV"
    [ "$(value 1)" = "0x30000000" ] || fail "pc at the fault: $(value 1)"
    expect "exited with code 01"
    [ "$status" -eq 1 ] || fail "the emulator ended with status $status"
    ;;
options)
    # Bad debugger options and a port in use: one line, status 2.
    start_with_debugger --gdb-wait
    for bad in "$image --gdb 65536" "$image --gdb x" "$image --gdb-wait" "$image --gdb $port" \
        "--blank" "$image --blank --gdb 0" "--gdb 0" ""; do
        # shellcheck disable=SC2086
        timeout 60 "$emu" $bad >"$dir/gdb.out" 2>&1 </dev/null
        got=$?
        [ "$got" -eq 2 ] || fail "$bad: status $got"
        [ "$(wc -l <"$dir/gdb.out")" -eq 1 ] || fail "$bad: not one line: $(cat "$dir/gdb.out")"
    done
    stop_emulator
    ;;
garbage)
    # Noise, broken and hostile packets on the debugger's port: answered or
    # dropped one by one, never a crash; when the connection goes the run goes
    # on and ends as it would have.
    command -v socat >/dev/null || fail "socat is not installed (tools/setup.sh installs it)"
    start_with_debugger --gdb-wait --reports 2
    {
        printf '+-\003noise$zz#00$m#6d$mffffffff,ffffffff#00$M0,1:zz#00'
        printf '$g#67$p999#ff$qXfer:features:read:target.xml:ffffffff,1#00}}}}$$$###'
        head -c 70000 /dev/zero | tr '\0' 'a'
        printf '#00$X0,2:}#00$Z9,0,0#00$qRcmd,zz#00\377\376'
        sleep 1
    } | timeout 60 socat - "TCP:127.0.0.1:$port" >"$dir/gdb.out" 2>&1
    emulator_status
    grep -q '[$]E01' "$dir/gdb.out" || fail "no error answer to a malformed packet"
    [ "$status" -eq 0 ] || fail "the emulator ended with status $status"
    same_as_undisturbed_run --reports 2
    ;;
*)
    fail "unknown case"
    ;;
esac
echo "ok ($case)"
