// A self-pipe: the handler does nothing but store the signal's number in a
// lock-free atomic and write one byte, both safe in a signal handler.
#include "stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <stdexcept>

namespace emu {
namespace {

constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};

std::atomic<int> received{0};  // the signal; -1 for request()
static_assert(std::atomic<int>::is_always_lock_free);
int pipeFds[2] = {-1, -1};
std::array<struct sigaction, kSignals.size()> previous{};

void wake() {
    const char byte = 1;
    // A full pipe already wakes every poll; nothing to do when this fails.
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
}

void onSignal(int number) {
    received = number;
    wake();
}

}  // namespace

StopSignals::StopSignals() {
    if (pipeFds[0] < 0 && ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot create the signal pipe");
    }
    received = 0;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking call returns with EINTR
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        sigaction(kSignals[i], &action, &previous[i]);
    }
}

StopSignals::~StopSignals() {
    // Once the run has been ended, the program is on its way out as asked: a
    // repeat of the signal (a second Ctrl-C, or timeout(1), which signals its
    // child and then the child's whole group) must not kill it during the
    // rest of its teardown and turn a clean end into death by that signal.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const bool ended = requested();
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        sigaction(kSignals[i], ended ? &ignore : &previous[i], nullptr);
    }
}

bool StopSignals::requested() const {
    return received != 0;
}

int StopSignals::signal() const {
    return std::max(0, received.load());
}

void StopSignals::request() const {
    int none = 0;
    received.compare_exchange_strong(none, -1);
    wake();
}

int StopSignals::fd() const {
    return pipeFds[0];
}

}  // namespace emu
