# Shared by the host tool's shell tests (sourced): a scratch directory, the
# emulated board on a pseudo-terminal, waiting with a bound, and failing
# with the logs shown. The caller sets emu, tool and image first.

dir=$(mktemp -d "${TMPDIR:-/tmp}/linkping-test.XXXXXX") || exit 1
pids=
stop_all() {
    for p in $pids; do
        kill "$p" 2>/dev/null
        wait "$p" 2>/dev/null
    done
    pids=
}
trap 'stop_all; rm -rf "$dir"' EXIT
trap 'exit 1' INT TERM HUP PIPE

fail() {
    stop_all
    echo "FAIL: $*"
    for f in "$dir"/*.out "$dir"/*.err; do
        [ -s "$f" ] && { echo "--- ${f##*/}"; tail -n 20 "$f"; }
    done
    exit 1
}

# wait_for SECONDS WHAT COMMAND...: runs COMMAND every 0.1 s until it succeeds.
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

# start_emulator LINK: the board on a pty, symlinked at LINK, pressed when armed.
start_emulator() {
    # Bounded in time on its own too, should the test be killed hard.
    timeout 300 "$emu" "$image" --pty --link "$1" --press-when-armed \
        >/dev/null 2>"$dir/emu.err" </dev/null &
    emu_pid=$!
    pids="$pids $emu_pid"
    wait_for 20 "no link at $1" test -e "$1"
}
