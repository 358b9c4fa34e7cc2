// The pty run loop. The device never runs past the wall clock, so a byte from
// the pty is stamped with the time it arrived; the loop wakes for every device
// event, so a byte the instrument sends reaches the pty when the wall clock
// reaches it.
//
// A processor at work with nothing scheduled (polling a flag that is already
// set, say) goes on only while the device runs, so the loop sleeps without a
// bound only once a short probe run has seen the processor wait in a loop
// (the idle skip took over); otherwise it wakes again after kBusySlice.
//
// Reaching the wall clock: a run up to a deadline would stop at that exact
// instruction boundary, which costs Unicorn a new translation of the block
// under way each time. The loop instead schedules a pacing event at the wall
// clock's device time that changes nothing the processor sees, and ends the
// run when it has fired: the run stops at the next block boundary.
#include "pty_run.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <limits>
#include <string>

namespace emu {
namespace {

constexpr Picos kNoDeadline = std::numeric_limits<Picos>::max();
constexpr Picos kMicro = kPicosPerSecond / 1'000'000;
// How often a working processor is brought up to the wall clock when no event
// is due sooner, and how long a probe for a waiting processor runs.
constexpr Picos kBusySlice = 100 * kMicro;
constexpr Picos kProbe = 20 * kMicro;

// A terminal as standard input is read only while this process is in its
// foreground: a background reader would be stopped by SIGTTIN.
bool inputReadable(int fd, bool terminal) {
    return !terminal || tcgetpgrp(fd) == getpgrp();
}

class InputLines {
  public:
    explicit InputLines(std::function<void()> press) : press_(std::move(press)) {}

    // Reads what waits on `fd`; false at its end.
    bool read(int fd) {
        std::array<char, 256> buf{};
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            return errno == EINTR || errno == EAGAIN;
        }
        if (n == 0) {
            return false;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[static_cast<std::size_t>(i)];
            if (c != '\n') {
                if (line_.size() < 80) {
                    line_ += c;
                }
                continue;
            }
            const auto start = line_.find_first_not_of(" \t");
            if (start != std::string::npos && (line_[start] == 'p' || line_[start] == 'P')) {
                press_();
            }
            line_.clear();
        }
        return true;
    }

  private:
    std::function<void()> press_;
    std::string line_;
};

// Runs the board until device time `until` (or `deadline`, or a signal),
// stopping at the first block boundary after it.
Cpu::Stop runTo(Board& board, Picos until, Picos deadline, const StopSignals& stop) {
    bool reached = false;
    const Clock::EventId pacing = board.clock().at(
        until, [&reached] { reached = true; }, Clock::Effect::offChip);
    const Cpu::Stop result = board.runUntil(deadline, [&] { return reached || stop.requested(); });
    if (!reached) {
        board.clock().cancel(pacing);
    }
    return result;
}

// Runs a probe; true when the processor spent most of it waiting in a loop.
std::optional<bool> processorWaits(Board& board, Picos deadline, const StopSignals& stop) {
    Clock& clock = board.clock();
    const Picos until = std::min(clock.now() + kProbe, deadline);
    const std::uint64_t cycles = clock.cyclesUntil(until);
    const std::uint64_t skippedBefore = board.cpu().skippedCycles();
    if (runTo(board, until, deadline, stop) == Cpu::Stop::Fault) {
        return std::nullopt;
    }
    return 2 * (board.cpu().skippedCycles() - skippedBefore) >= cycles;
}

}  // namespace

PtyRunEnd runOnPty(Board& board, PtyBridge& bridge, const StopSignals& stop,
                   const PtyRunOptions& options) {
    InputLines input(options.press);
    bool watchInput = options.watchInput;
    bool inputWaiting = false;
    // Whether standard input is a terminal cannot change; asked once, not at every wake.
    const bool inputIsTerminal = isatty(STDIN_FILENO) != 0;
    // The pty is read only when the last wait saw it readable (and once at the start):
    // most wakes are for device events, and a read finding nothing is a wasted call.
    bool ptyReadable = true;
    const Picos deadline = options.limit.value_or(kNoDeadline);
    Clock& clock = board.clock();
    for (;;) {
        if (stop.requested()) {
            return PtyRunEnd::Signal;
        }
        if (clock.now() >= deadline) {
            return PtyRunEnd::Limit;
        }
        // Up to the wall clock, however long the sleep was: while the board waits, device
        // time stands still and catches up here. Only what a run could not catch up is lag.
        const Picos target = std::min(bridge.allowedDeviceTime(), deadline);
        if (target > clock.now() && runTo(board, target, deadline, stop) == Cpu::Stop::Fault) {
            return PtyRunEnd::Fault;
        }
        bridge.keepUp();
        // Input is taken at the device time it arrived, as the pty's bytes are.
        if (ptyReadable) {
            ptyReadable = false;
            bridge.relayInput();
        }
        if (inputWaiting) {
            inputWaiting = false;
            if (!input.read(STDIN_FILENO)) {
                return PtyRunEnd::InputClosed;
            }
        }

        // Sleep until the next event is due, input arrives or a signal.
        std::optional<Picos> next = clock.nextEventTime();
        if (!next || *next > clock.now() + kBusySlice) {
            const auto waits = processorWaits(board, deadline, stop);
            if (!waits) {
                return PtyRunEnd::Fault;
            }
            next = clock.nextEventTime();
            if (!*waits) {
                next = std::min(next.value_or(kNoDeadline), clock.now() + kBusySlice);
            }
        }
        if (deadline != kNoDeadline) {
            next = std::min(next.value_or(deadline), deadline);
        }
        std::optional<timespec> timeout;
        if (next) {
            const auto wait = bridge.wallTimeUntil(*next).count();
            timeout = timespec{static_cast<std::time_t>(wait / 1'000'000'000),
                               static_cast<long>(wait % 1'000'000'000)};
        }
        std::array<pollfd, 4> fds{
            pollfd{stop.fd(), POLLIN, 0}, pollfd{bridge.masterFd(), POLLIN, 0},
            pollfd{options.debuggerFd, POLLIN, 0}, pollfd{STDIN_FILENO, POLLIN, 0}};
        const bool readInput = watchInput && inputReadable(STDIN_FILENO, inputIsTerminal);
        const nfds_t n = readInput ? 4 : 3;
        if (ppoll(fds.data(), n, timeout ? &*timeout : nullptr, nullptr) <= 0) {
            continue;  // time is up, or a signal (seen at the top)
        }
        if (fds[2].revents != 0 && options.debugger) {
            options.debugger();
        }
        ptyReadable = fds[1].revents != 0;
        if (readInput) {
            inputWaiting = (fds[3].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
            if ((fds[3].revents & POLLNVAL) != 0) {
                watchInput = false;  // no standard input at all
            }
        }
    }
}

}  // namespace emu
