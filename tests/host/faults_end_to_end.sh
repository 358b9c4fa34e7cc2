#!/bin/sh
# linkping against the emulated board over a pseudo-terminal with faults on the
# link: noise, lost and doubled bytes. The run goes on, and every kind of loss
# is counted under its own name, alike in the live lines, the summary, the CSV
# file and the JSON file; the board never faults.
# Usage: faults_end_to_end.sh LINKPING_EMU LINKPING IMAGE
set -u
emu=$1
tool=$2
image=$3

# The emulator ends on SIGINT with its summary, the counts of faults among it.
stop_signal=INT
. "$(dirname "$0")/../lib/emu_fixture.sh"

# run NAME KINDS EMULATOR-FAULTS...: the kinds of loss (no_report corrupt
# mismatched duplicate) that must show, each in every output alike.
run() {
    name=$1
    kinds=$2
    shift 2
    fail_context=$name
    start_emulator "$dir/link" --press-when-armed --seed 3 --faults-from 1s "$@"
    # Armed before the faults begin; a short time-out keeps the run moving past
    # each loss, and any loss is allowed.
    timeout 60 "$tool" --duration 4s --timeout 30ms --max-loss 100 --csv "$dir/rtt.csv" \
        --json "$dir/run.json" "$dir/link" >"$dir/tool.out" 2>"$dir/tool.err"
    rc=$?
    [ "$rc" -eq 0 ] || fail "linkping exited with status $rc"
    stop_emulator
    [ "$emu_rc" -eq 0 ] || fail "the emulator exited with status $emu_rc"
    grep -q '^link faults: ' "$dir/emu.out" || fail "the emulator counted no faults"

    # lost: N no report, N corrupt, N mismatched; N duplicate
    line=$(grep '^lost: ' "$dir/tool.out") || fail "no line of losses in the summary"
    set -- $(echo "$line" | sed 's/[^0-9 ]//g')
    [ $# -eq 4 ] || fail "cannot read '$line'"
    reports=$(sed -n 's/^[0-9]* pings, \([0-9]*\) reports.*/\1/p' "$dir/tool.out")
    [ "${reports:-0}" -gt 100 ] || fail "only ${reports:-0} reports: the run did not go on"
    check "$kinds" no_report "$1" "no report"
    check "$kinds" corrupt "$2" "corrupt report"
    check "$kinds" mismatched "$3" "mismatched digit"
    check "$kinds" duplicate "$4" "duplicate report"
    echo "$name: $reports reports; $line"
}

check() {  # kinds that must show, kind, count in the summary, live-line text
    case " $1 " in
        *" $2 "*) [ "$3" -gt 0 ] || fail "no $2 counted: $line" ;;
    esac
    csv=$(grep -c ",$2\$" "$dir/rtt.csv")
    [ "$csv" -eq "$3" ] || fail "$3 $2 in the summary, $csv in the CSV file"
    live=$(grep -c "^seq=.* $4\$" "$dir/tool.out")
    [ "$live" -eq "$3" ] || fail "$3 $2 in the summary, $live live lines"
    grep -Eq "\"$2\": *$3([,}]|\$)" "$dir/run.json" || fail "JSON does not hold $3 $2"
}

# Towards the instrument: answers lost, turned into another digit, doubled.
run "answers" "no_report mismatched duplicate" \
    --noise 3e-2 --drop 0.02 --dup 0.1 --fault-direction 'host->dev'
# From the instrument: report lines and pings broken.
run "reports" "no_report corrupt" --noise 1e-3 --drop 0.002 --fault-direction 'dev->host'
echo "PASS: every kind of loss counted alike everywhere"
