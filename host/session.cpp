// The run loop: one poll over the link and the stop descriptor, with the
// answer delay, report time-outs and run limits as its deadlines.
#include "session.h"

#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>

#include "protocol/far_end_policy.h"
#include "protocol/link.h"
#include "protocol/report.h"

namespace linkping {
namespace {

// Any answer digit will do to make an instrument reply: a waiting one takes it
// as its answer, an idle one reports its last count. Not "1", which a burst's
// first ping calls for: a probe that crosses that ping shows as a wrong digit.
constexpr std::uint8_t kProbe = '8';
constexpr int kCleanStartTries = 3;
// The instrument sends its next ping as soon as a line is out: a ping this close
// behind the line answers to it, however the bytes were cut into reads.
constexpr auto kNextPingWithin = std::chrono::milliseconds(5);
// Stray bytes are told at most this often; a flood adds up in between.
constexpr auto kStrayNoticeEvery = std::chrono::seconds(1);
constexpr std::size_t kStrayShown = 16;  // bytes shown in one notice

template <class D>
std::chrono::steady_clock::duration of(D d) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

protocol::FarEndPolicy::Picos picosOf(std::chrono::steady_clock::duration d) {
    return static_cast<protocol::FarEndPolicy::Picos>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) *
           1000;
}

protocol::FarEndPolicy::Options policyOptions(const SessionOptions& o) {
    protocol::FarEndPolicy::Options p;
    p.retryAfter = picosOf(of(o.timeout));
    p.driverSortsPings = true;  // by the splitter's order and what was sent
    p.cutLineAtTimeOut = true;
    p.probe = kProbe;
    p.rearmAfterUnseen = 1;
    p.skippedAreLost = true;
    p.armWait = picosOf(of(o.echoWait));
    return p;
}

std::string printable(const std::string& text) {
    std::string shown;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        shown += (u >= 0x20 && u < 0x7f) ? std::string(1, c) : fmt::format("\\x{:02x}", u);
    }
    return shown;
}

}  // namespace

Session::Session(SerialPort& port, SessionOptions options, SessionObserver& observer, int stopFd)
    : port_(port),
      options_(options),
      observer_(observer),
      stopFd_(stopFd),
      policy_(policyOptions(options)) {
    record_.device = port.path();
    // Owed answers are forgotten at every answer sent again, so they are exact.
    splitter_.takeDamagedLines();
}

StopReason Session::run() {
    start_ = Clock::now();
    if (options_.duration) {
        end_ = start_ + of(*options_.duration);
    }
    lastActivity_ = start_;
    struct Elapsed {
        Session& s;
        ~Elapsed() { s.record_.totals.elapsedSeconds = Seconds(Clock::now() - s.start_).count(); }
    } elapsed{*this};

    cleanStart();
    if (!stopRequested_ && !pastEnd(Clock::now())) {
        arm();
    }
    if (phase_ != Phase::Measuring) {
        // Stopped, or out of time, before the instrument was armed.
        send(protocol::kDisarm);
        flushStray(true);
        return stopRequested_ ? StopReason::Interrupted : StopReason::Duration;
    }
    try {
        measure();
    } catch (const LinkError&) {
        // The link went with an answer still out: that ping got no report.
        settleOutstanding();
        throw;
    }
    flushStray(true);
    return reason_;
}

void Session::settleOutstanding() {
    if (outstanding_ && outstanding_->seq != 0 && !outstanding_->again) {
        lose(LossKind::NoReport, *outstanding_);
    }
    outstanding_.reset();
    policy_.forget();
}

void Session::cleanStart() {
    phase_ = Phase::CleanStart;
    port_.discardInput();
    // "S" first and on its own: a line under way ends within one line's time,
    // and the receiver holds one byte meanwhile, not two.
    send(protocol::kDisarm);
    pump(Clock::now() + of(Seconds(protocol::characterSeconds(protocol::kLongestLine + 2))));
    for (int attempt = 1;; ++attempt) {
        send(kProbe);
        const auto replyBy = Clock::now() + of(options_.echoWait);
        // An instrument that never settles (a stream of lines) gets no longer than this.
        const auto attemptEnd = replyBy + timeout();
        bool clean = false;
        for (;;) {
            const auto now = Clock::now();
            if (stopRequested_ || pastEnd(now)) {
                return;
            }
            if (startLines_ == 0) {
                if (now >= replyBy) {
                    throw LinkError(fmt::format(
                        "{}: no reply from the instrument within {:g} s (is it connected and "
                        "running?)",
                        port_.path(), options_.echoWait.count()));
                }
                pump(replyBy);
                continue;
            }
            if (settled() && now >= lastActivity_ + grace()) {
                clean = true;
                break;
            }
            if (now >= lastActivity_ + timeout() || now >= attemptEnd) {
                break;  // an answer or a line went missing, or no quiet came: try again
            }
            auto until = std::min(lastActivity_ + (settled() ? grace() : timeout()), attemptEnd);
            if (end_) {
                until = std::min(until, *end_);
            }
            pump(until);
        }
        if (clean) {
            break;
        }
        if (attempt == kCleanStartTries) {
            throw LinkError(
                fmt::format("{}: the instrument does not come to a clean start", port_.path()));
        }
        std::vector<Event> rest;
        splitter_.flush(rest);
        splitter_.forgetOwed();
        outstanding_.reset();
        policy_.forget();
        lastPing_.reset();
        startLines_ = 0;
    }
    if (startPings_ > 0) {
        observer_.notice(fmt::format(
            "{}: the instrument was in a burst, waiting for an answer: answered its {} remaining "
            "pings (not counted) to bring it to a clean start",
            port_.path(), startPings_));
    } else if (startJunk_ > 0 || startLines_ > 1) {
        observer_.notice(
            fmt::format("{}: the instrument was sending a line: waited for its end to start clean",
                        port_.path()));
    }
    lastPing_.reset();
}

void Session::arm() {
    phase_ = Phase::Arming;
    outstanding_.reset();
    policy_.forget();
    // The instrument has just replied, so a missing echo is a byte lost on the
    // way: "B" goes again, as many sends in all as the policy gives it.
    sendArm();
    while (phase_ == Phase::Arming && !stopRequested_) {
        const auto echoBy = due(protocol::FarEndPolicy::Timer::Arm);
        pump(end_ ? std::min(echoBy, *end_) : echoBy);
        if (phase_ != Phase::Arming || stopRequested_) {
            break;
        }
        const auto now = Clock::now();
        if (pastEnd(now)) {
            return;
        }
        if (now < due(protocol::FarEndPolicy::Timer::Arm)) {
            continue;
        }
        if (policy_.tick(protocol::FarEndPolicy::Timer::Arm, picos(now)).kind ==
            protocol::FarEndPolicy::Action::Kind::Send) {
            sendArm();
            continue;
        }
        flushStray();
        throw LinkError(fmt::format(
            "{}: no echo to \"B\", sent {} times {:g} s apart (is this a linkping "
            "instrument?)",
            port_.path(), protocol::FarEndPolicy::kArmTries, options_.echoWait.count()));
    }
    flushStray();
}

void Session::sendArm() {
    splitter_.forgetOwed();
    send(protocol::kArm);
    policy_.handedOver(protocol::kArm, picos(Clock::now()));
}

void Session::measure() {
    const auto end = end_.value_or(Clock::time_point::max());
    const auto stopBound = of(kStopBound) + timeout();
    for (;;) {
        const auto now = Clock::now();
        if (stopRequested_) {
            stop(StopReason::Interrupted);
        } else if (now >= end) {
            stop(StopReason::Duration);
        }
        if (phase_ == Phase::Stopping &&
            (abandon_ || (settled() && now >= lastActivity_ + grace()) ||
             now >= lastActivity_ + timeout() || now >= stopAt_ + stopBound)) {
            break;
        }
        checkTimers();
        auto until = end;
        if (phase_ == Phase::Stopping) {
            until =
                std::min(lastActivity_ + (settled() ? grace() : timeout()), stopAt_ + stopBound);
        }
        if (scheduled_) {
            until = std::min(until, scheduled_->due);
        }
        pump(std::min(until, answerTimerDue()));
    }
    settleOutstanding();
}

void Session::stop(StopReason why) {
    if (phase_ == Phase::Stopping) {
        return;
    }
    reason_ = why;
    phase_ = Phase::Stopping;
    stopAt_ = Clock::now();
    lastActivity_ = stopAt_;
    observer_.stopping();
    policy_.stopping();
    send(protocol::kDisarm);
}

void Session::pump(Clock::time_point until) {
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
        // A second request while stopping gives up waiting for the burst's end.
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
    // Each byte's events are handled before the next byte is split: what the
    // handling sends decides what the following bytes can be.
    const auto at = stamp();
    std::vector<Event> events;
    for (std::size_t i = 0; i < got; ++i) {
        splitter_.received(buf[i], at, events);
        for (const auto& e : events) {
            handle(e);
        }
        events.clear();
    }
    flushStray();
}

void Session::handle(const Event& e) {
    switch (e.kind) {
        case Event::Kind::Echo:
            if (phase_ == Phase::Arming) {
                // Pings may follow in the same read: they are measured.
                phase_ = Phase::Measuring;
                lastActivity_ = Clock::now();
                policy_.echo();
                policy_.expectPing(picos(lastActivity_ + timeout()));
                observer_.armed();
            }
            break;
        case Event::Kind::Ping:
            onPing(e);
            break;
        case Event::Kind::Report:
        case Event::Kind::Malformed:
            onLine(e);
            break;
        case Event::Kind::Stray:
            noteStray(e.value);
            break;
    }
}

void Session::onPing(const Event& e) {
    auto& t = record_.totals;
    if (phase_ == Phase::CleanStart) {
        if (startLines_ == 0) {
            ++startJunk_;  // the rest of a line under way, before the reply to our digit
            return;
        }
        ++startPings_;
        lastActivity_ = Clock::now();
        lastPing_ = e.value;
        policy_.ping(e.value);
        sendAnswer({0, e.value, protocol::answerFor(e.value), Clock::now()});
        return;
    }
    if (phase_ == Phase::Arming || !e.inOrder) {
        noteStray(e.value);
        return;
    }
    flushStray();
    lastActivity_ = Clock::now();
    const auto outcome = policy_.ping(e.value);
    if (phase_ == Phase::Measuring && !lastPing_ && outstanding_ && outstanding_->ping == 0 &&
        outstanding_->seq == 0) {
        // The first ping crossed a probe, which answers it: no measurement, no loss.
        outstanding_->ping = e.value;
        policy_.answerSent(outstanding_->digit, picos(Clock::now()));
        lastPing_ = e.value;
        observer_.notice("the first ping crossed a check for it; measuring from the next");
        return;
    }
    if (outstanding_) {
        // The instrument moved on: the line for the last answer was lost whole.
        if (outstanding_->seq != 0 && !outstanding_->again) {
            lose(LossKind::NoReport, *outstanding_);
        }
        outstanding_.reset();
        splitter_.forgetOwed();
    }
    if (probeLineAt_ && phase_ == Phase::Measuring && !lastPing_ &&
        Clock::now() < *probeLineAt_ + kNextPingWithin) {
        const auto v = static_cast<std::uint8_t>(e.value - 1u);
        lose(LossKind::NoReport, {++t.pings, v, protocol::answerFor(v), Clock::now()});
        observer_.notice(fmt::format("the first ping never arrived (lost)"));
    }
    probeLineAt_.reset();
    if (outcome.skipped > 0) {
        for (unsigned k = 0; k < outcome.skipped; ++k) {
            const auto v = static_cast<std::uint8_t>(outcome.skippedFrom + k);
            lose(LossKind::NoReport, {++t.pings, v, protocol::answerFor(v), Clock::now()});
        }
        observer_.notice(fmt::format("pings {} to {} never arrived (lost)", outcome.skippedFrom,
                                     static_cast<std::uint8_t>(e.value - 1)));
    }
    lastPing_ = e.value;
    silenceTold_ = false;
    Answer a{0, e.value, protocol::answerFor(e.value), Clock::now() + of(options_.delay)};
    if (phase_ == Phase::Measuring) {
        a.seq = ++t.pings;
    }
    if (aheadByOne_) {
        // One answer too many is on its way and answers this ping: send none,
        // and take its line, with that digit, as no measurement.
        aheadByOne_ = false;
        a.digit = lastDigit_;
        a.borrowed = true;
        splitter_.sent(a.digit, stamp());
        policy_.answerSent(a.digit, picos(Clock::now()));
        outstanding_ = a;
    } else {
        scheduleAnswer(a);
    }
    if (phase_ == Phase::Measuring && options_.count > 0 && t.pings >= options_.count) {
        stop(StopReason::Count);
    }
}

void Session::onLine(const Event& e) {
    auto& t = record_.totals;
    const bool report = e.kind == Event::Kind::Report;
    if (phase_ == Phase::CleanStart) {
        ++startLines_;
        lastActivity_ = Clock::now();
        outstanding_.reset();
        policy_.line(e.value, picos(lastActivity_));
        return;
    }
    if (report && e.answers == Event::Answers::Repeat) {
        const auto& last = record_.lastReport;
        lose(LossKind::Duplicate, last ? Answer{last->seq, last->ping, last->digit, {}} : Answer{},
             e.text);
        return;
    }
    if (!outstanding_ || (report && e.answers == Event::Answers::Nothing)) {
        ++t.unasked;
        observer_.notice(fmt::format("a line nothing asked for: \"{}\"", printable(e.text)));
        return;
    }
    const Answer a = *outstanding_;
    outstanding_.reset();
    lastActivity_ = Clock::now();
    policy_.line(e.value, picos(lastActivity_));
    if (a.again) {
        ++t.late;
        observer_.notice(
            fmt::format("late line for ping {}: \"{}\" (not counted)", a.ping, printable(e.text)));
        return;
    }
    if (a.seq == 0) {
        if (phase_ == Phase::Measuring && !lastPing_) {
            probeLineAt_ = Clock::now();  // a ping right after it was waiting for this answer
        }
        return;  // an answer sent while stopping, or a probe
    }
    if (!report) {
        lose(LossKind::Corrupt, a, e.text);
    } else if (a.borrowed) {
        lose(LossKind::Mismatched, a, e.text);
    } else if (e.answers == Event::Answers::Other) {
        lose(LossKind::Mismatched, a, e.text);
        // The digit sent before this ping's: the instrument took that one for
        // this ping, so the answer to this ping will answer the next.
        if (e.value == previousDigit_ && e.value != a.digit) {
            aheadByOne_ = true;
        }
    } else if (!protocol::isPrintedReading(e.secondsText())) {
        lose(LossKind::Corrupt, a, e.text);
    } else {
        ++t.reports;
        record_.lastReport = Measurement{a.seq,
                                         a.ping,
                                         e.value,
                                         protocol::ticksFromSeconds(e.seconds),
                                         std::string(e.secondsText()),
                                         std::chrono::system_clock::now()};
        record_.roundTrips.add(record_.lastReport->ticks);
        observer_.report(*record_.lastReport);
    }
}

void Session::checkTimers() {
    if (scheduled_ && Clock::now() >= scheduled_->due) {
        sendAnswer(*scheduled_);
    }
    const auto now = Clock::now();
    if (now >= answerTimerDue()) {
        answerTimerRanOut(now);
    }
}

void Session::answerTimerRanOut(Clock::time_point now) {
    using Action = protocol::FarEndPolicy::Action;
    policy_.lineUnderWay(splitter_.midLine());
    const auto action = policy_.tick(protocol::FarEndPolicy::Timer::Answer, picos(now));
    if (action.kind == Action::Kind::CutLine) {
        // A line began, so the answer arrived, and never ended: the rest of it
        // and the ping after it were lost.
        std::vector<Event> rest;
        splitter_.flush(rest);
        for (const auto& e : rest) {
            handle(e);
        }
        lastActivity_ = now;
        if (!outstanding_ && !scheduled_ && Clock::now() >= answerTimerDue()) {
            answerTimerRanOut(Clock::now());  // the policy answers that ping at once
        }
        return;
    }
    if (action.kind != Action::Kind::Send) {
        return;  // no ping is due
    }
    switch (action.what) {
        case Action::What::Again:
            answerAgain(action);
            break;
        case Action::What::Unseen:
            answerUnseenPing(action);
            break;
        case Action::What::Probe:
            // No first ping yet: the button may not have been pressed, or the
            // first ping was lost and the instrument waits for its answer.
            sendAnswer(Answer{0, 0, action.byte, now}, true);
            break;
        case Action::What::Arm:
            armAgain();
            break;
    }
}

void Session::answerAgain(const protocol::FarEndPolicy::Action& action) {
    Answer a = *outstanding_;
    a.digit = action.byte;
    const bool counted = a.seq != 0 && action.lost == protocol::FarEndPolicy::Action::Lost::Waiting;
    if (counted) {
        lose(LossKind::NoReport, a);
        observer_.notice(fmt::format("no report for ping {} within {:g} s (lost); answering again",
                                     a.ping, options_.timeout.count()));
    } else if (phase_ == Phase::Measuring && a.seq != 0) {
        // Still nothing back: the answer sent again was one more ping answered and lost.
        a.seq = ++record_.totals.pings;
        lose(LossKind::NoReport, a);
        if (!silenceTold_) {
            observer_.notice(fmt::format(
                "still no reply to ping {}; answering again every {:g} s, each time one more lost",
                a.ping, options_.timeout.count()));
            silenceTold_ = true;
        }
    } else if (!silenceTold_) {
        observer_.notice(
            fmt::format("no reply from the instrument; sending \"{}\" again every "
                        "{:g} s",
                        static_cast<char>(a.digit), options_.timeout.count()));
        silenceTold_ = true;
    }
    a.again = true;
    splitter_.forgetOwed();
    splitter_.forgetPingOrder();
    sendAnswer(a, true);
    if (!counted && phase_ == Phase::Measuring && a.seq != 0 && options_.count > 0 &&
        record_.totals.pings >= options_.count) {
        stop(StopReason::Count);
    }
}

void Session::armAgain() {
    // The unseen ping's answer brought a line but no ping after it: the
    // instrument has stopped pinging (reset, or disarmed) rather than lost one.
    observer_.notice(
        fmt::format("{}: the instrument sends no more pings (reset or disarmed?): arming it again",
                    port_.path()));
    lastPing_.reset();
    lastActivity_ = Clock::now();
    send(protocol::kArm);
    observer_.armed();
}

void Session::answerUnseenPing(const protocol::FarEndPolicy::Action& action) {
    auto& t = record_.totals;
    const auto expected = action.ping;
    Answer a{0, expected, action.byte, Clock::now(), true};
    if (phase_ == Phase::Measuring) {
        a.seq = ++t.pings;
        lose(LossKind::NoReport, a);
        observer_.notice(fmt::format("no ping within {:g} s; answering ping {} unseen (lost)",
                                     options_.timeout.count(), expected));
    }
    lastPing_ = expected;
    splitter_.forgetOwed();
    splitter_.forgetPingOrder();
    sendAnswer(a, true);
    if (phase_ == Phase::Measuring && options_.count > 0 && t.pings >= options_.count) {
        stop(StopReason::Count);
    }
}

void Session::scheduleAnswer(Answer a) {
    // While stopping nothing is measured: the burst runs out without the delay.
    if (options_.delay.count() <= 0 || phase_ != Phase::Measuring) {
        sendAnswer(a);
    } else {
        scheduled_ = a;
    }
}

void Session::sendAnswer(Answer a, bool reckoned) {
    scheduled_.reset();
    previousDigit_ = lastDigit_;
    lastDigit_ = a.digit;
    send(a.digit);
    if (!reckoned) {
        policy_.answerSent(a.digit, picos(Clock::now()));
    }
    // Where no burst may follow, "S" goes again with the burst's last answer:
    // the first one may have been lost in the receiver while a line went out.
    if (phase_ != Phase::Measuring && protocol::endsBurst(a.ping)) {
        send(protocol::kDisarm);
    }
    outstanding_ = a;
}

void Session::send(std::uint8_t byte) {
    port_.write(std::span(&byte, 1));
    splitter_.sent(byte, stamp());
}

protocol::StreamSplitter::Stamp Session::stamp() const {
    return static_cast<protocol::StreamSplitter::Stamp>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count());
}

void Session::lose(LossKind kind, const Answer& a, const std::string& text) {
    auto& t = record_.totals;
    switch (kind) {
        case LossKind::NoReport:
            ++t.noReport;
            break;
        case LossKind::Corrupt:
            ++t.corrupt;
            break;
        case LossKind::Mismatched:
            ++t.mismatched;
            break;
        case LossKind::Duplicate:
            ++t.duplicate;
            break;
    }
    observer_.loss(Loss{kind, a.seq, a.ping, a.digit, text, std::chrono::system_clock::now()});
}

bool Session::settled() const {
    return !scheduled_ && !outstanding_ && !splitter_.midLine() && !splitter_.answerOwed() &&
           (!lastPing_ || protocol::endsBurst(*lastPing_));
}

protocol::FarEndPolicy::Picos Session::picos(Clock::time_point t) const {
    return picosOf(t - start_);
}

Session::Clock::time_point Session::answerTimerDue() const {
    return due(protocol::FarEndPolicy::Timer::Answer);
}

Session::Clock::time_point Session::due(protocol::FarEndPolicy::Timer which) const {
    const auto at = policy_.deadline(which).at;
    return at ? start_ + of(std::chrono::nanoseconds(*at / 1000)) : Clock::time_point::max();
}

Session::Clock::duration Session::timeout() const {
    return of(options_.timeout);
}

Session::Clock::duration Session::grace() const {
    // Long enough for "S" to reach the instrument and a ping to come back
    // through a USB adapter's latency timer in each direction.
    return of(std::min(options_.timeout, Seconds(0.2)));
}

void Session::noteStray(std::uint8_t byte) {
    ++record_.totals.stray;
    if (strayPending_++ < kStrayShown) {
        strayBytes_ += fmt::format(" {:02x}", byte);
    }
}

void Session::flushStray(bool atEnd) {
    if (strayPending_ == 0) {
        return;
    }
    const auto now = Clock::now();
    if (!atEnd && lastStrayNotice_ && now < *lastStrayNotice_ + kStrayNoticeEvery) {
        return;  // told within the last second: these add up to the next notice
    }
    const auto more = strayPending_ > kStrayShown ? strayPending_ - kStrayShown : 0;
    observer_.notice(fmt::format(
        "stray bytes on the link:{}{}", strayBytes_,
        more > 0 ? fmt::format(" and {} more ({} since the last notice)", more, strayPending_)
                 : ""));
    strayBytes_.clear();
    strayPending_ = 0;
    lastStrayNotice_ = now;
}

}  // namespace linkping
