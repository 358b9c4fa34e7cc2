// The fake instrument's byte handling, burst loop and faults.
#include "fake_instrument.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "protocol/link.h"
#include "protocol/report.h"

namespace linkping::test {

namespace {

// The round trip each report line carries is this plus the ping's value, in ticks.
constexpr std::uint32_t kTicksBeforePing = 100;

}  // namespace

FakeInstrument::FakeInstrument(Faults faults) : f_(std::move(faults)) {
    // Never blocked in a write: once the host has gone, nobody drains the pty,
    // and a write into its full buffer would hold the loop (and the join that
    // ends the fake) for ever.
    fcntl(pty_.master, F_SETFL, fcntl(pty_.master, F_GETFL) | O_NONBLOCK);
    if (f_.streamAfter == 0) {
        silent_ = true;
        streaming_ = true;
    }
    if (f_.startWaiting) {
        ping_ = 3;  // it went out before the host was there
        waiting_ = true;
        pressed_ = true;
    }
}

FakeInstrument::~FakeInstrument() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

void FakeInstrument::start() {
    thread_ = std::thread([this] { loop(); });
}

std::string FakeInstrument::received() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    return received_;
}

void FakeInstrument::put(const std::string& s) {
    if (f_.dead || pty_.master < 0) {
        return;
    }
    std::size_t done = 0;
    while (done < s.size() && !stop_) {
        const ssize_t n = write(pty_.master, s.data() + done, s.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        }
        pollfd p{pty_.master, POLLOUT, 0};
        poll(&p, 1, 20);
    }
}

void FakeInstrument::hangUp() {
    close(pty_.master);
    pty_.master = -1;
}

void FakeInstrument::loop() {
    while (!stop_) {
        if (streaming_ && pty_.master >= 0) {
            // Paced by sleeps: the rate only needs to be roughly 200 bytes/s.
            put(std::string(1, f_.stream[streamAt_++ % f_.stream.size()]));
        }
        pollfd p{pty_.master, POLLIN, 0};
        if (pty_.master < 0 || poll(&p, 1, streaming_ ? 0 : 20) <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        char buf[64];
        const ssize_t n = read(pty_.master, buf, sizeof buf);
        if (n <= 0) {
            // The host has closed its side; keep polling calmly until told to stop.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        for (ssize_t i = 0; i < n && pty_.master >= 0; ++i) {
            received_ += buf[i];
            if (!silent_) {
                onByte(static_cast<std::uint8_t>(buf[i]));
            }
        }
    }
}

void FakeInstrument::onByte(std::uint8_t b) {
    if (f_.startMidLine && !midLineDone_) {
        midLineDone_ = true;
        put(protocol::reportLine('1', 110).substr(4));  // a line from its first decimal on
    }
    if (b == protocol::kArm) {
        if (f_.noEcho) {
            return;
        }
        put(std::string(1, static_cast<char>(protocol::kArm)));
        armed_ = true;
        pressed_ = !f_.pressAtProbe;  // the button is taken as pressed once armed
    } else if (b == protocol::kDisarm) {
        if (f_.ignoreStop) {
            return;
        }
        armed_ = false;
        pressed_ = false;
    } else if (protocol::isAnswerDigit(b)) {
        if (f_.pressAtProbe && armed_ && !pressed_ && !waiting_) {
            // The press came first: its ping went out and the digit answers it.
            f_.pressAtProbe = false;
            pressed_ = true;
            advance();
        }
        if (waiting_ && f_.dropAnswerTo.erase(ping_) > 0) {
            return;
        }
        const bool twice = waiting_ && f_.doubleAnswerTo.erase(ping_) > 0;
        if (lines_ == f_.closeAfterReports) {
            // The host answered the ping after the last line, so it has read that line.
            hangUp();
            return;
        }
        report(b);
        if (twice) {
            report(b);
        }
    }
    advance();
}

void FakeInstrument::report(std::uint8_t digit) {
    const auto ping = static_cast<std::uint8_t>(ping_);
    if (waiting_ && digit != protocol::answerFor(ping)) {
        ++wrong_;
    }
    std::string line = protocol::reportLine(digit, kTicksBeforePing + ping);
    if (waiting_ && f_.corruptLineOf.count(ping_) > 0) {
        line[8] = line[8] == '9' ? '0' : static_cast<char>(line[8] + 1);  // its fifth decimal
    }
    if (waiting_ && f_.mismatchLineOf.count(ping_) > 0) {
        // The digit after it in turn, as the answer to the ping after it would be.
        line[0] =
            static_cast<char>(protocol::answerFor(static_cast<std::uint8_t>(digit - '0' + 1)));
    }
    if (const auto edit = f_.editLineOf.find(ping_); waiting_ && edit != f_.editLineOf.end()) {
        const auto [at, byte] = edit->second;
        if (byte == LineEdit::kDrop) {
            line.erase(at, 1);
        } else if (byte == LineEdit::kDouble) {
            line.insert(at, 1, line[at]);
        } else {
            line[at] = static_cast<char>(byte);
        }
    }
    if (waiting_ && ping_ == f_.cutLineOf) {
        line.resize(5);
        cutNext_ = true;
    }
    if (waiting_ && ping_ == f_.slowLineOf) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    put(line);
    ++lines_;
    const bool reset = waiting_ && ping_ == f_.resetAfter;
    waiting_ = false;
    if (reset) {
        f_.resetAfter = -1;
        ping_ = 0;
        pressed_ = false;
    }
}

void FakeInstrument::advance() {
    while (!waiting_) {
        // A burst starts only while the button is pressed.
        if (protocol::endsBurst(static_cast<std::uint8_t>(ping_)) && !pressed_) {
            return;
        }
        ping_ = static_cast<std::uint8_t>(ping_ + 1);
        waiting_ = true;
        const bool lost = f_.dropPing.erase(ping_) > 0 || cutNext_;
        cutNext_ = false;
        if (!lost) {
            put(std::string(1, static_cast<char>(ping_)));
        }
        if (ping_ == f_.silentAfter) {
            silent_ = true;
        }
        if (ping_ == f_.streamAfter) {
            silent_ = true;
            streaming_ = true;
        }
    }
}

}  // namespace linkping::test
