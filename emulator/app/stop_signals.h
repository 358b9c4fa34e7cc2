// Ending a run from outside. SIGINT, SIGTERM and SIGHUP (Ctrl-C, kill, a
// closed terminal) only mark the run as to be ended and make a pipe readable,
// so that a run loop asleep in poll() wakes at once and a long emulation run
// can stop at its next clock event; the program then ends as it would at the
// end of the run (summary, files closed, symlink removed).
#pragma once

#include <csignal>

namespace emu {

class StopSignals {
  public:
    // Installs the handlers; the previous ones come back when this goes,
    // unless the run was ended: then the signals are ignored from there on.
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Whether one of the signals has arrived or request() was called, and
    // which signal (0: none, or only request()).
    bool requested() const;
    int signal() const;
    // Ends the run as a signal would (a debugger's kill); from any thread.
    void request() const;
    // Readable once a signal has arrived (for poll); never read from it.
    int fd() const;
};

}  // namespace emu
