// Ctrl-C, termination requests and a closed terminal as a readable descriptor, so the run loop
// waits on the link and on signals in the same poll.
#pragma once

namespace linkping {

class SignalWatch {
  public:
    // Blocks SIGINT, SIGTERM and SIGHUP for the process and opens a signalfd for them.
    SignalWatch();
    ~SignalWatch();  // leaves them blocked: a late Ctrl-C must not cut the summary short
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    int fd() const { return fd_; }
    // Consumes one pending signal; true if there was one.
    bool take();

  private:
    int fd_ = -1;
};

}  // namespace linkping
