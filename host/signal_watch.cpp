// signalfd wrapper.
#include "signal_watch.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace linkping {
namespace {

sigset_t watchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);  // the terminal closed
    return set;
}

}  // namespace

SignalWatch::SignalWatch() {
    const sigset_t set = watchedSignals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
    fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) {
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
    }
}

SignalWatch::~SignalWatch() {
    ::close(fd_);
}

bool SignalWatch::take() {
    signalfd_siginfo info{};
    return ::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

}  // namespace linkping
