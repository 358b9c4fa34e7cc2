# Sourced by the shell tests that run the emulated board: a scratch directory
# taken away at exit, the processes started here ended at exit, waiting with a
# bound, the board started in the background (on a pseudo-terminal or with
# options of the caller's), and failing with the logs shown.
#
# The caller sets emu and image first, and may set:
#   emu_limit     seconds the emulator may run at the most, should the test be
#                 killed hard (120 unless set; empty runs it bare, for tests that
#                 watch the emulator's own process)
#   emu_input     the emulator's standard input (/dev/null unless set)
#   stop_signal   what ends a process left running at exit (TERM unless set)
#   fail_context  said in every failure, as "FAIL (context): ..."
# Processes of its own that the caller adds to $pids are ended at exit too.
# Files in the scratch directory ending in .out, .err or .log are shown when
# a test fails.

dir=$(mktemp -d "${TMPDIR:-/tmp}/linkping-$(basename "$0" .sh).XXXXXX") || exit 1
pids=
emu_pid=
emu_rc=

stop_all() {
    for p in $pids $emu_pid; do
        kill -"${stop_signal:-TERM}" "$p" 2>/dev/null
        wait "$p" 2>/dev/null
    done
    pids=
    emu_pid=
}
trap 'stop_all; rm -rf "$dir"' EXIT
trap 'exit 1' INT TERM HUP PIPE

fail() {
    stop_all
    echo "FAIL${fail_context:+ ($fail_context)}: $*"
    for f in "$dir"/*.out "$dir"/*.err "$dir"/*.log; do
        [ -s "$f" ] && { echo "--- ${f##*/}"; tail -n 40 "$f"; }
    done
    exit 1
}

# wait_for SECONDS WHAT COMMAND...: runs COMMAND every 0.1 s until it succeeds,
# failing with WHAT once SECONDS have gone.
wait_for() {
    limit=$(($1 * 10))
    what=$2
    shift 2
    tries=0
    until "$@"; do
        tries=$((tries + 1))
        [ "$tries" -le "$limit" ] || fail "$what"
        sleep 0.1
    done
}

# await_emulator SECONDS WHAT COMMAND...: wait_for COMMAND, where WHAT is what
# the emulator is to offer ("link at PATH"); failing at once if the emulator
# exits first.
await_emulator() {
    await_seconds=$1
    await_offer=$2
    shift 2
    tries=0
    until "$@"; do
        kill -0 "$emu_pid" 2>/dev/null || fail "the emulator exited before offering its $await_offer"
        tries=$((tries + 1))
        [ "$tries" -le $((await_seconds * 10)) ] || fail "no $await_offer after $await_seconds s"
        sleep 0.1
    done
}

# launch_emulator OPTIONS...: the board in the background with the image and
# OPTIONS, its output in emu.out and emu.err, its process in emu_pid. It holds
# none of the script's descriptors past the standard three: a script may keep
# a pipe open on 3 to feed its input.
launch_emulator() {
    if [ -n "${emu_limit-120}" ]; then
        timeout "${emu_limit-120}" "$emu" "$image" "$@" \
            >"$dir/emu.out" 2>"$dir/emu.err" <"${emu_input:-/dev/null}" 3>&- &
    else
        "$emu" "$image" "$@" >"$dir/emu.out" 2>"$dir/emu.err" <"${emu_input:-/dev/null}" 3>&- &
    fi
    emu_pid=$!
}

# start_emulator LINK OPTIONS...: the board on a pseudo-terminal symlinked at
# LINK (a link left from an earlier run is taken away first, so that it cannot
# pass for this one's), waiting until it is there.
start_emulator() {
    emu_link=$1
    shift
    rm -f "$emu_link"
    launch_emulator --pty --link "$emu_link" "$@"
    await_emulator 30 "link at $emu_link" test -L "$emu_link"
}

# stop_emulator [SIGNAL]: ends the emulator (with SIGNAL, or stop_signal) and
# leaves its exit status in emu_rc.
stop_emulator() {
    [ -n "$emu_pid" ] || return 0
    kill -"${1:-${stop_signal:-TERM}}" "$emu_pid" 2>/dev/null
    wait_emulator
}

# wait_emulator: waits for the emulator to end by itself; its status in emu_rc.
wait_emulator() {
    wait "$emu_pid"
    emu_rc=$?
    emu_pid=
}
