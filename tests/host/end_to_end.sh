#!/bin/sh
# linkping against the emulated board over a pseudo-terminal: 40 round trips,
# each sane, none lost, and the summary agreeing with the CSV file.
# Usage: end_to_end.sh LINKPING_EMU LINKPING IMAGE
set -u
emu=$1
tool=$2
image=$3

. "$(dirname "$0")/../lib/emu_fixture.sh"
start_emulator "$dir/link" --press-when-armed

timeout 60 "$tool" --count 40 --csv "$dir/rtt.csv" "$dir/link" >"$dir/tool.out" 2>"$dir/tool.err"
rc=$?
[ "$rc" -eq 0 ] || fail "linkping exited with status $rc"

grep -q '^40 pings, 40 reports, 0 lost' "$dir/tool.out" || fail "summary does not show 40 reports, 0 lost"
if grep -q '^link errors' "$dir/tool.out"; then fail "errors on the link"; fi
live=$(grep -c '^seq=' "$dir/tool.out")
[ "$live" -eq 40 ] || fail "$live live lines, expected 40"

# Every row: sequence in order, the digit its ping calls for, seconds that are
# its ticks, and no round trip shorter than the ping and its answer on the wire
# (two characters, 0.83 ms). No upper bound: how long linkping takes to answer
# depends on the machine's load, and a report later than --timeout is lost,
# which the summary check above catches. Then the same figures as the summary
# line, computed from the ticks.
csv_figures=$(awk -F, '
    function bad(why) { print why; failed = 1; exit 1 }
    /^#/ { next }
    !header++ { next }
    {
        n++
        if ($2 != n) bad("bad sequence at row " n)
        if ($4 != ($3 + 255) % 8 + 1) bad("wrong digit for ping " $3)
        if ($5 < 97) bad("round trip of " $5 " ticks, shorter than two characters")
        if ($6 - $5 * 8.53333e-6 > 1e-6 || $5 * 8.53333e-6 - $6 > 1e-6) bad("seconds " $6 " are not " $5 " ticks")
        ms = $5 * 8.53333e-6 * 1000
        if (n == 1 || ms < min) min = ms
        if (n == 1 || ms > max) max = ms
        sum += ms
    }
    END {
        if (failed) exit 1
        if (n != 40) { print n " rows"; exit 1 }
        printf "%.3f/%.3f/%.3f\n", min, sum / n, max
    }' "$dir/rtt.csv") || fail "CSV: $csv_figures"

summary=$(sed -n 's|^rtt min/avg/max/mdev = \([0-9.]*/[0-9.]*/[0-9.]*\)/.*|\1|p' "$dir/tool.out")
[ "$summary" = "$csv_figures" ] || fail "summary min/avg/max $summary, CSV gives $csv_figures"

# A second run on the same board: every round trip exceeds --max, so the exit
# status says so, and the JSON summary is still written.
timeout 60 "$tool" --quiet --count 8 --max 100us --json "$dir/run.json" "$dir/link" \
    >"$dir/tool.out" 2>"$dir/tool.err"
rc=$?
[ "$rc" -eq 1 ] || fail "with --max 100us linkping exited with status $rc, expected 1"
grep -q '"reports": 8,' "$dir/run.json" || fail "JSON summary does not hold 8 reports"

echo "PASS: 40 round trips, min/avg/max $summary ms"
