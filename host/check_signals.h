// Ctrl-C, termination requests, a closed terminal and an alarm of the
// program's own as one readable descriptor, for the probe and the board
// check: the run loop stops on it as on a signal, so the alarm ends a stretch
// of pinging as Ctrl-C does, and the rate search looks at it between trials.
#pragma once

#include <signal.h>

namespace linkping {

class CheckSignals {
  public:
    // Blocks SIGINT, SIGTERM, SIGHUP and SIGALRM and opens a signalfd for them.
    // Throws LinkError.
    CheckSignals();
    // Cancels the alarm; the signals stay blocked, as SignalWatch leaves them.
    ~CheckSignals();
    CheckSignals(const CheckSignals&) = delete;
    CheckSignals& operator=(const CheckSignals&) = delete;

    int fd() const { return fd_; }
    // Whether a signal is waiting (it stays waiting, for the run loop).
    bool pending() const;
    // SIGALRM `seconds` from now; 0 cancels it.
    static void alarmIn(double seconds);

  private:
    sigset_t set_{};
    int fd_ = -1;
};

}  // namespace linkping
