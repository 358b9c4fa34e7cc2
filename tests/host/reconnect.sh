#!/bin/sh
# --reconnect against the emulated board. Between the board's pty and
# linkping sits a relay of our own (socat) that offers the link as a new pty
# under a fixed symlink: stopping it is an adapter unplugged (the pty and its
# symlink go away, the board keeps running), starting it again is the adapter
# plugged back in. linkping must wait, re-arm and go on, with the gap in the
# summary, the CSV and the JSON, and ping numbers carried on; Ctrl-C while it
# waits still ends with the summary. Without --reconnect the loss of the link
# ends the run with status 2. A relay killed hard leaves its symlink behind:
# when its pty's number goes to another program (a terminal, PTY_SQUATTER),
# linkping says why it does not take it and writes nothing into it, and takes
# the link back once a relay has made it anew.
# Usage: reconnect.sh LINKPING_EMU LINKPING IMAGE PTY_SQUATTER
set -u
emu=$1
tool=$2
image=$3
squatter=$4

emu_limit=300
. "$(dirname "$0")/../lib/emu_fixture.sh"
start_emulator "$dir/board" --press-when-armed

# The relay ends by itself when linkping closes the pty (end of input), so
# each run starts with a fresh one.
relay_pid=
plug_in() {
    [ -z "$relay_pid" ] || { kill "$relay_pid" 2>/dev/null; wait "$relay_pid" 2>/dev/null; }
    wait_for 10 "the old relay's pty is still there" test ! -e "$dir/adapter"
    socat PTY,link="$dir/adapter",raw,echo=0 FILE:"$dir/board",raw,echo=0 2>>"$dir/relay.err" &
    relay_pid=$!
    pids="$relay_pid $pids"
    wait_for 10 "the relay offers no pty" test -e "$dir/adapter"
}
unplug() {
    kill "$relay_pid"
    wait "$relay_pid" 2>/dev/null
    relay_pid=
    wait_for 10 "the relay's pty outlived it" test ! -e "$dir/adapter"
}
# Each run writes its own CSV, $csv.
rows() { awk -F, '$7 == "report" { n++ } END { print n + 0 }' "$csv" 2>/dev/null || echo 0; }
has_rows() { [ "$(rows)" -ge "$1" ]; }
said() { grep -q "$1" "$dir/tool.err"; }
# Every ping is a report or a loss row, so the numbers run 1, 2, 3... across
# the gap (a duplicate repeats the number of the report before it).
numbered_on() {
    awk -F, '/^#/ || !header++ || $7 == "gap" || $7 == "duplicate" { next }
        { if ($2 != last + 1) { print "seq " $2 " after " last; exit 1 } last = $2 }' "$csv" ||
        fail "ping numbers do not go on one by one across the gap"
    grep -q ',gap$\|,gap,' "$csv" || fail "no gap row in $csv"
}

# 1. Unplugged for about a second and a half, mid-run.
plug_in
csv=$dir/run1.csv
"$tool" --reconnect --max-loss 5 --duration 8s --csv "$csv" --json "$dir/run.json" "$dir/adapter" \
    >"$dir/tool.out" 2>"$dir/tool.err" &
tool_pid=$!
pids="$tool_pid $pids"
wait_for 30 "no 100 reports before the unplug" has_rows 100
unplug
wait_for 10 "linkping does not say it waits" said "waiting for it to come back"
sleep 1.5
before=$(rows)
plug_in
wait "$tool_pid"
rc=$?
[ "$rc" -eq 0 ] || fail "linkping --reconnect exited with status $rc"
after=$(($(rows) - before))
[ "$after" -ge 100 ] || fail "only $after reports after the link came back"
said "is back after" || fail "the return is not told"
grep -q '^link gone 1 time for [0-9.]* s in all$' "$dir/tool.out" ||
    fail "the summary does not count the gap"
# One gap row, as long as the wait (1.5 s at least), and the pings numbered on.
gap=$(awk -F, '$7 == "gap" { print $6 }' "$csv")
[ -n "$gap" ] && awk -v g="$gap" 'BEGIN { exit !(g >= 1.5 && g < 30) }' ||
    fail "gap row in the CSV: \"$gap\""
numbered_on
grep -q '"gaps": \[' "$dir/run.json" && grep -q '"from_seconds"' "$dir/run.json" ||
    fail "no gap in the JSON"
# Every ping is a report or a loss: at most the one out when the link went.
summary=$(grep '^[0-9]* pings' "$dir/tool.out")
echo "$summary" | awk '{ exit !($1 == $3 + $5 && $5 <= 1) }' || fail "summary: $summary"

# 2. Ctrl-C while waiting for the link: the summary all the same.
plug_in
csv=$dir/run2.csv
"$tool" --reconnect --max-loss 5 --csv "$csv" "$dir/adapter" >"$dir/tool.out" 2>"$dir/tool.err" &
tool_pid=$!
pids="$tool_pid $pids"
wait_for 30 "no 50 reports before the second unplug" has_rows 50
unplug
wait_for 10 "linkping does not say it waits" said "waiting for it to come back"
kill -INT "$tool_pid"
wait "$tool_pid"
rc=$?
[ "$rc" -eq 0 ] || fail "Ctrl-C while waiting: status $rc"
grep -q '^link gone 1 time' "$dir/tool.out" || fail "Ctrl-C while waiting: no summary of the gap"

# 3. Without --reconnect the lost link is an error.
plug_in
csv=$dir/run3.csv
"$tool" --csv "$csv" "$dir/adapter" >"$dir/tool.out" 2>"$dir/tool.err" &
tool_pid=$!
pids="$tool_pid $pids"
wait_for 30 "no 50 reports in the third run" has_rows 50
unplug
wait "$tool_pid"
rc=$?
[ "$rc" -eq 2 ] || fail "without --reconnect a lost link gave status $rc"

# 4. The relay killed hard: its link stays, pointing at a pty number that
# another program (a terminal) may get next.
plug_in
csv=$dir/run4.csv
"$tool" --reconnect --max-loss 5 --csv "$csv" "$dir/adapter" >"$dir/tool.out" 2>"$dir/tool.err" &
tool_pid=$!
pids="$tool_pid $pids"
wait_for 30 "no 50 reports in the fourth run" has_rows 50
node=$(readlink "$dir/adapter")
kill -KILL "$relay_pid"
wait "$relay_pid" 2>/dev/null
relay_pid=
wait_for 10 "linkping does not say it waits" said "waiting for it to come back"
[ -L "$dir/adapter" ] || fail "the relay killed hard took its link with it"
"$squatter" "${node#/dev/pts/}" "$dir/terminal.bytes" >"$dir/squatter.log" 2>&1 &
squatter_pid=$!
pids="$squatter_pid $pids"
wait_for 10 "the stand-in terminal does not start" grep -q . "$dir/squatter.log"
if grep -q got "$dir/squatter.log"; then
    wait_for 10 "linkping does not say why it leaves the link alone" \
        said "not reconnecting: $dir/adapter is held by pty_squatter"
    sleep 1
    [ ! -s "$dir/terminal.bytes" ] ||
        fail "linkping wrote into another program's terminal: $(od -c "$dir/terminal.bytes" | head -n 2)"
    squatted=", a terminal on the left link's pty refused"
else
    squatted=" (another program took the old pty's number first: the terminal case not run)"
fi
kill "$squatter_pid"
wait "$squatter_pid" 2>/dev/null
before=$(rows)
rm -f "$dir/adapter"  # its pty may still be another program's
plug_in
wait_for 30 "linkping does not take the link made anew" said "is back after"
wait_for 30 "no 50 reports after the link was made anew" has_rows $((before + 50))
kill -INT "$tool_pid"
wait "$tool_pid"
rc=$?
[ "$rc" -eq 0 ] || fail "the fourth run exited with status $rc"
numbered_on

echo "PASS: $after reports after a gap of $gap s$squatted"
