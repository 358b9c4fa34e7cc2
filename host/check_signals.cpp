// signalfd and setitimer.
#include "check_signals.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "serial_port.h"

namespace linkping {

CheckSignals::CheckSignals() {
    sigemptyset(&set_);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) {
        sigaddset(&set_, s);
    }
    sigprocmask(SIG_BLOCK, &set_, nullptr);
    fd_ = signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) {
        sigprocmask(SIG_UNBLOCK, &set_, nullptr);
        throw LinkError(fmt::format("signalfd: {}", std::strerror(errno)));
    }
}

CheckSignals::~CheckSignals() {
    alarmIn(0);
    ::close(fd_);
}

bool CheckSignals::pending() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

void CheckSignals::alarmIn(double seconds) {
    itimerval t{};
    auto us = static_cast<long long>(std::llround(seconds * 1e6));
    if (seconds > 0 && us == 0) {
        us = 1;
    }
    t.it_value.tv_sec = static_cast<time_t>(us / 1'000'000);
    t.it_value.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
    setitimer(ITIMER_REAL, &t, nullptr);
}

}  // namespace linkping
