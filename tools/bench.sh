#!/bin/sh
# Speed and memory of the emulated board and the instrument's own overhead, as figures.
#   tools/bench.sh [BUILD_DIR]     (default: build)
# The 60-device-second run five times (the median counts), and five times more
# without direct stores, a device-hour run,
# what the emulator did per device second (instructions, block hooks,
# uc_emu_start calls, cuts, translations), the peak memory of both runs, and the
# cycles a zero-turnaround round trip spends outside the two characters, from
# the access trace. Not a test: it prints, it does not judge.
set -eu
build=${1:-build}
emu="$build/emulator/linkping-emu"
elf="$build/firmware/linkping.elf"
[ -x "$emu" ] || { echo "bench: no $emu (build first)" >&2; exit 2; }
[ -f "$elf" ] || { echo "bench: no $elf (build first)" >&2; exit 2; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/linkping-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# wall FILE COMMAND...: runs the command with --stats; its stats line goes to FILE,
# the wall seconds to standard output.
wall() {
    out=$1
    shift
    start=$(date +%s.%N)
    "$@" --stats >/dev/null 2>"$out"
    end=$(date +%s.%N)
    echo "$start $end" | awk '{ printf "%.4f", $2 - $1 }'
}
# stat FILE KEY: one figure of a stats line.
stat() {
    tr ' ' '\n' <"$1" | sed -n "s/^$2=//p"
}

# Default run: its device time is the time of the 24th report line.
last=$("$emu" "$elf" | awk 'NF == 2 { t = $1 } END { print t }')
w=$(wall "$tmp/default" "$emu" "$elf")
echo "$last $w" | awk '{ printf "default run:          %9.3f device s in %7.3f wall s = %6.1f x real time\n", $1, $2, $1 / $2 }'

run60="$emu $elf --for 60s --at 1ms send:B --at 2ms press"
times=""
for _ in 1 2 3 4 5; do
    # shellcheck disable=SC2086
    times="$times $(wall "$tmp/m60" $run60)"
done
median=$(echo "$times" | tr ' ' '\n' | sed '/^$/d' | sort -n | sed -n 3p)
echo "$median $times" | awk '{ printf "60-second run:           60.000 device s in %7.3f wall s = %6.1f x real time (median of five:%s)\n", $1, 60 / $1, substr($0, index($0, " ")) }'
# The same without direct stores (every guest store to SRAM through Unicorn's
# slow path; direct_stores.h): what the work-around is worth, or that it is off.
times=""
for _ in 1 2 3 4 5; do
    # shellcheck disable=SC2086
    times="$times $(wall "$tmp/m60off" $run60 --no-direct-stores)"
done
offmedian=$(echo "$times" | tr ' ' '\n' | sed '/^$/d' | sort -n | sed -n 3p)
echo "$offmedian $times" | awk '{ printf "  --no-direct-stores:     60.000 device s in %7.3f wall s = %6.1f x real time (median of five:%s)\n", $1, 60 / $1, substr($0, index($0, " ")) }'

# shellcheck disable=SC2086
hour=$(wall "$tmp/hour" $emu $elf --for 3600s --at 1ms send:B --at 2ms press)
echo "$hour" | awk '{ printf "device-hour run:       3600.000 device s in %7.3f wall s = %6.1f x real time\n", $1, 3600 / $1 }'

for run in m60 hour; do
    d=$(stat "$tmp/$run" device_s)
    echo "$run $d $(stat "$tmp/$run" instructions) $(stat "$tmp/$run" block_hooks) $(stat "$tmp/$run" starts) \
        $(stat "$tmp/$run" cuts) $(stat "$tmp/$run" translations) $(stat "$tmp/$run" events_ahead) $(stat "$tmp/$run" peak_kib)" |
        awk '{ name = $1 == "m60" ? "60-second run" : "device-hour run"; d = $2
               printf "%-16s per device s: %.0f instructions, %.0f block hooks, %.1f uc_emu_start calls, %.2f cuts, %.2f translations, %.0f events run ahead; peak memory %.1f MiB\n",
                      name ":", $3 / d, $4 / d, $5 / d, $6 / d, $7 / d, $8 / d, $9 / 1024 }'
done
# Instructions per wall second: what the core executed over the median 60-s run's wall time.
echo "$(stat "$tmp/m60" instructions) $median" | awk '{ printf "instructions executed: %.1f M per wall second on the 60-second run (the idle skip leaves out the busy-waiting)\n", $1 / $2 / 1e6 }'
# Where the 60-second run's cycles went: instructions, exceptions, flash wait states, idle skip.
echo "$(stat "$tmp/m60" device_s) $(stat "$tmp/m60" instructions) $(stat "$tmp/m60" exception_cycles) $(stat "$tmp/m60" wait_cycles) $(stat "$tmp/m60" skipped_cycles)" |
    awk '{ d = $1; printf "cycles per device s on the 60-second run: %.0f executing instructions (one each), %.0f entering and leaving exceptions, %.0f flash wait states, %.0f skipped idle\n", $2 / d, $3 / d, $4 / d, $5 / d }'
echo "$(stat "$tmp/m60" direct_stores) $(stat "$tmp/m60" record_skips) $(stat "$tmp/m60" device_s)" |
    awk '{ printf "guest stores to code-free SRAM pages: %s; idle skips started from a record: %.0f per device s\n", $1 == 1 ? "direct" : "through Unicorn'"'"'s slow path", $2 / $3 }'
echo "$median $offmedian $(stat "$tmp/m60" direct_stores)" |
    awk '{ printf "direct stores %s: the 60-second run takes %.3f wall s with them, %.3f without (%+.1f %%)\n",
                  $3 == 1 ? "on" : "off (not built, or this Unicorn is not 2.0.1)", $1, $2, ($2 / $1 - 1) * 100 }'
echo "$(stat "$tmp/m60" peak_kib) $(stat "$tmp/hour" peak_kib)" | awk '{ printf "peak memory: 60-second run %.1f MiB, device-hour run %.1f MiB (%+.1f MiB)\n", $1 / 1024, $2 / 1024, ($2 - $1) / 1024 }'

w=$(wall "$tmp/noskip" "$emu" "$elf" --for 1s --at 1ms send:B --at 2ms press --no-idle-skip)
echo "$w $(stat "$tmp/noskip" instructions)" | awk '{ printf "without idle skip:        1.000 device s in %7.3f wall s = %6.1f x real time (%.0f M instructions/s, %.0f M cycles/s)\n", $1, 1 / $1, $2 / $1 / 1e6, 30 / $1 }'

# Zero turnaround, from the access trace: the timer starts (Timer32 CONTROL
# written with ENABLE) some cycles before the ping's TXBUF write, and halts
# (ENABLE cleared) some cycles after the end of the answer's stop bit. The round
# trip reads the two characters plus those cycles, in ticks of 256 cycles,
# counted by a timer whose ticks fall where its phase puts them.
"$emu" "$elf" --turnaround 0 --reports 8 --access-log "$tmp/trace" >"$tmp/zero"
# Accesses and sent bytes are listed kind by kind: put them in device-time order.
awk '$1 == "A" { print $3, $0 } $1 == "S" { print $2, $0 }' "$tmp/trace" | sort -n -k1,1 -s |
    awk -v mclk=30e6 '
    function hexval(h,   v, i) { v = 0; h = toupper(h)
        for (i = 1; i <= length(h); i++) v = v * 16 + index("0123456789ABCDEF", substr(h, i, 1)) - 1
        return v }
    $2 == "A" && $6 == "4000C008" && $5 == "W" {
        if (int(hexval($8) / 128) % 2 == 1) { start = $3; wantPing = 1 }
        else if (answered) { stop[++ns] = ($1 - answerEnd) * mclk / 1e12; answered = 0 } }
    $2 == "A" && $6 == "4000180E" && $5 == "W" && wantPing { ping[++np] = $3 - start; wantPing = 0 }
    $2 == "S" && $4 >= "31" && $4 <= "38" { answerEnd = $1; answered = 1 }
    END {
        if (np == 0 || ns == 0) { print "overhead: no round trip in the access trace"; exit }
        printf "overhead, first ping: timer start to ping %d cycles, end of the answer stop bit to halt %.1f cycles (receive handler entry)\n", ping[1], stop[1]
        for (i = 2; i <= np; i++) { s += ping[i]; if (ping[i] > pmax) pmax = ping[i] }
        for (i = 2; i <= ns; i++) { h += stop[i]; if (stop[i] > hmax) hmax = stop[i] }
        if (np > 1) printf "overhead, later pings: timer start to ping mean %.0f cycles, max %d (waiting behind the CR LF of the report); stop bit to halt mean %.1f, max %.1f cycles\n", s / (np - 1), pmax, h / (ns - 1), hmax
    }'
awk -F';' 'NF == 2 { s = $2 + 0; n++; if (n == 1) first = s } END {
    ideal = 2 * 10 / 24000; tick = 256 / 30e6
    printf "zero turnaround, first report: %.1f ticks read; two characters are %.2f ticks\n", first / 8.53333e-6, ideal / tick }' "$tmp/zero"
