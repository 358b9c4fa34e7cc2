// The run loop: one poll over the link and the stop descriptor, with the
// answer delay, report time-outs and run limits as its deadlines.
#include "session.h"

#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>

#include "protocol/link.h"
#include "protocol/report.h"

namespace linkping {

Session::Session(SerialPort& port, SessionOptions options, SessionObserver& observer, int stopFd)
    : port_(port), options_(options), observer_(observer), stopFd_(stopFd) {
    record_.device = port.path();
}

StopReason Session::run() {
    start_ = Clock::now();
    struct Elapsed {
        Session& s;
        ~Elapsed() { s.record_.totals.elapsedSeconds = Seconds(Clock::now() - s.start_).count(); }
    } elapsed{*this};

    arm();
    if (stopRequested_) {
        send(protocol::kDisarm);
        return StopReason::Interrupted;
    }
    const auto end = options_.duration
                         ? start_ + std::chrono::duration_cast<Clock::duration>(*options_.duration)
                         : Clock::time_point::max();
    const auto timeout = std::chrono::duration_cast<Clock::duration>(options_.timeout);
    for (;;) {
        const auto now = Clock::now();
        if (stopRequested_) {
            stop(StopReason::Interrupted);
        } else if (now >= end) {
            stop(StopReason::Duration);
        }
        if (stopping_ && (abandon_ || drained(now) || now >= lastActivity_ + timeout)) {
            break;
        }
        checkTimers();
        auto until = end;
        if (stopping_) {
            until = lastActivity_ + (settled() ? grace() : timeout);
        }
        if (scheduled_)
            until = std::min(until, scheduled_->at);
        if (outstanding_)
            until = std::min(until, outstanding_->at);
        if (!stopping_ && lastPing_ && !scheduled_ && !outstanding_) {
            until = std::min(until, lastActivity_ + timeout);
        }
        waitAndRead(until);
    }
    flushStray();
    return reason_;
}

void Session::stop(StopReason why) {
    if (stopping_) {
        return;
    }
    reason_ = why;
    stopping_ = true;
    lastActivity_ = Clock::now();
    send(protocol::kDisarm);
}

void Session::arm() {
    port_.discardInput();
    parser_.armSent();
    send(protocol::kArm);
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(options_.echoWait);
    while (parser_.awaitingEcho() && !stopRequested_) {
        if (Clock::now() >= deadline) {
            flushStray();
            throw LinkError(fmt::format(
                "{}: no echo to \"B\" within {:g} s (is the instrument connected and running?)",
                port_.path(), options_.echoWait.count()));
        }
        waitAndRead(deadline);
    }
    flushStray();
    if (!stopRequested_) {
        armed_ = true;
        lastActivity_ = Clock::now();
        observer_.armed();
    }
}

void Session::waitAndRead(Clock::time_point until) {
    const auto now = Clock::now();
    int waitMs = -1;
    if (until != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        waitMs = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    std::array<pollfd, 2> fds{pollfd{port_.fd(), POLLIN, 0}, pollfd{stopFd_, POLLIN, 0}};
    const nfds_t n = stopFd_ >= 0 ? 2 : 1;
    if (poll(fds.data(), n, waitMs) <= 0) {
        return;
    }
    if (n == 2 && (fds[1].revents & POLLIN) != 0) {
        std::array<char, 128> sink{};  // one signalfd record
        [[maybe_unused]] auto ignored = ::read(stopFd_, sink.data(), sink.size());
        // A second Ctrl-C while stopping gives up waiting for the burst's end.
        if (stopRequested_) {
            abandon_ = true;
        }
        stopRequested_ = true;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        return;
    }
    std::array<std::uint8_t, 256> buf{};
    const std::size_t got = port_.readSome(buf);
    if (got == 0 && (fds[0].revents & (POLLHUP | POLLERR)) != 0) {
        throw LinkError(fmt::format("{}: link lost (hang-up)", port_.path()));
    }
    std::vector<StreamEvent> events;
    parser_.feed(std::span(buf.data(), got), events);
    for (const auto& e : events) {
        handle(e);
    }
    flushStray();
    checkTimers();
}

void Session::handle(const StreamEvent& e) {
    using Kind = StreamEvent::Kind;
    auto& t = record_.totals;
    if (e.kind == Kind::StrayByte) {
        ++t.stray;
        strayBytes_ += fmt::format(" {:02x}", e.value);
        return;
    }
    flushStray();
    const auto now = Clock::now();
    switch (e.kind) {
        case Kind::Echo:
            break;
        case Kind::Ping: {
            lastActivity_ = now;
            lastPing_ = e.value;
            Answer a{e.value, protocol::answerFor(e.value),
                     now + std::chrono::duration_cast<Clock::duration>(options_.delay)};
            if (options_.delay.count() <= 0) {
                sendAnswer(a);
            } else {
                scheduled_ = a;
            }
            break;
        }
        case Kind::Report: {
            lastActivity_ = now;
            if (!outstanding_) {
                break;  // the parser only matches lines to answers we sent
            }
            const Answer a = *outstanding_;
            outstanding_.reset();
            const std::uint64_t ticks = protocol::ticksFromSeconds(e.seconds);
            if (a.late) {
                ++t.late;
                observer_.notice(
                    fmt::format("late report for ping {}: {} s (not counted)", a.ping, e.text));
                break;
            }
            if (!a.counted) {
                break;  // an answer sent while stopping
            }
            Measurement m{t.reports + 1, a.ping, e.value,
                          ticks,         e.text, std::chrono::system_clock::now()};
            ++t.reports;
            record_.measurements.push_back(m);
            observer_.report(record_.measurements.back());
            if (options_.count > 0 && t.reports >= options_.count) {
                stop(StopReason::Count);
            }
            break;
        }
        case Kind::UnexpectedReport:
            lastActivity_ = now;
            outstanding_.reset();
            ++t.unexpected;
            observer_.notice(
                fmt::format("report for digit {} that was not asked for: {} s (not counted)",
                            static_cast<char>(e.value), e.text));
            break;
        case Kind::MalformedLine: {
            lastActivity_ = now;
            outstanding_.reset();
            ++t.malformed;
            std::string shown;
            for (char c : e.text) {
                const auto u = static_cast<unsigned char>(c);
                shown += (u >= 0x20 && u < 0x7f) ? std::string(1, c) : fmt::format("\\x{:02x}", u);
            }
            observer_.notice(fmt::format("malformed report line \"{}\" (not counted)", shown));
            break;
        }
        case Kind::StrayByte:
            break;
    }
}

void Session::sendAnswer(Answer a) {
    scheduled_.reset();
    if (!a.late && !stopping_) {
        a.counted = true;
        ++record_.totals.pings;
    }
    send(a.digit);
    parser_.answerSent(a.digit);
    a.at = Clock::now() + std::chrono::duration_cast<Clock::duration>(options_.timeout);
    outstanding_ = a;
}

void Session::checkTimers() {
    const auto now = Clock::now();
    if (scheduled_ && now >= scheduled_->at) {
        sendAnswer(*scheduled_);
    }
    if (outstanding_ && now >= outstanding_->at && !parser_.lineInProgress()) {
        Answer a = *outstanding_;
        if (!a.late && a.counted) {
            ++record_.totals.lost;
            observer_.notice(
                fmt::format("no report for ping {} within {:g} s (lost); answering again", a.ping,
                            options_.timeout.count()));
        }
        a.late = true;
        parser_.forgetPingCounter();
        sendAnswer(a);
        outstanding_->late = true;
        return;
    }
    const auto timeout = std::chrono::duration_cast<Clock::duration>(options_.timeout);
    if (!stopping_ && lastPing_ && !scheduled_ && !outstanding_ && now >= lastActivity_ + timeout) {
        // The instrument pings again as soon as a report is out; silence means
        // the ping itself was lost on the way.
        const auto expected = static_cast<std::uint8_t>(*lastPing_ + 1u);
        ++record_.totals.pings;
        ++record_.totals.lost;
        observer_.notice(fmt::format("no ping within {:g} s; answering ping {} unseen (lost)",
                                     options_.timeout.count(), expected));
        lastPing_ = expected;
        parser_.forgetPingCounter();
        Answer a{expected, protocol::answerFor(expected), now, true, true};
        sendAnswer(a);
        outstanding_->late = true;
    }
}

Session::Clock::duration Session::grace() const {
    // Long enough for "S" to reach the instrument and a ping to come back
    // through a USB adapter's latency timer in each direction.
    return std::chrono::duration_cast<Clock::duration>(std::min(options_.timeout, Seconds(0.2)));
}

bool Session::settled() const {
    return !scheduled_ && !outstanding_ && !parser_.lineInProgress() &&
           (!lastPing_ || protocol::endsBurst(*lastPing_));
}

bool Session::drained(Clock::time_point now) const {
    return settled() && now >= lastActivity_ + grace();
}

void Session::send(std::uint8_t byte) {
    port_.write(std::span(&byte, 1));
}

void Session::flushStray() {
    if (!strayBytes_.empty()) {
        observer_.notice(fmt::format("stray bytes on the link:{}", strayBytes_));
        strayBytes_.clear();
    }
}

}  // namespace linkping
