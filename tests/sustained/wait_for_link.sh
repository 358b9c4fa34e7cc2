# Sourced by the scripts here: wait_for_link PID LINK waits until the emulator
# (process PID) offers its pseudo-terminal at LINK, calling the script's fail()
# if it exits first or takes over 30 s.
wait_for_link() {
    tries=0
    while [ ! -L "$2" ]; do
        kill -0 "$1" 2>/dev/null || fail "the emulator exited before offering its link"
        tries=$((tries + 1))
        [ "$tries" -le 300 ] || fail "no link at $2 after 30 s"
        sleep 0.1
    done
}
