// The built-in far end and the splitting of the instrument's output stream.
#include "far_end/responder.h"

#include <algorithm>

#include "protocol/link.h"

namespace emu {

void InstrumentStream::attach(FarEndPort& port) {
    port.addSentListener([this](std::uint8_t byte, Picos t) { farEndSent(byte, t); });
    port.addReceiveListener(
        [this](const FarEndPort::Received& r) { received(r.byte, r.time, r.framingError); });
}

void InstrumentStream::farEndSent(std::uint8_t byte, Picos t) {
    splitter_.sent(byte, t);
}

void InstrumentStream::received(std::uint8_t byte, Picos t, bool framingError) {
    if (t > kOwedFor) {
        splitter_.forgetSentBefore(t - kOwedFor);
    }
    if (framingError) {
        // A byte the far end could not frame: the instrument's timing is off.
        splitter_.receivedBroken(byte, t, events_);
    } else {
        splitter_.received(byte, t, events_);
    }
    dispatch();
}

void InstrumentStream::dispatch() {
    using Kind = protocol::StreamSplitter::Event::Kind;
    // Handlers may send, which feeds the splitter again: take the events first.
    std::vector<protocol::StreamSplitter::Event> events;
    events.swap(events_);
    for (const auto& e : events) {
        switch (e.kind) {
            case Kind::Ping:
                for (auto& fn : pings_) {
                    fn(e.value, e.at);
                }
                break;
            case Kind::Echo:
                for (auto& fn : echoes_) {
                    fn(e.at);
                }
                break;
            case Kind::Report: {
                const ReportLine line{static_cast<char>(e.value), e.text, e.at, e.end};
                for (auto& fn : reports_) {
                    fn(line);
                }
                break;
            }
            case Kind::Malformed:
                for (char c : e.text) {
                    for (auto& fn : garbage_) {
                        fn(static_cast<std::uint8_t>(c), e.end);
                    }
                }
                break;
            case Kind::Stray:
                for (auto& fn : garbage_) {
                    fn(e.value, e.at);
                }
                break;
        }
    }
}

Responder::Responder(Clock& clock, FarEndPort& port, InstrumentStream& stream, Options options)
    : clock_(clock), port_(port), options_(options), rng_(options.seed) {
    stream.onPing([this](std::uint8_t v, Picos t) {
        if (answer(v, t)) {
            heard();  // a byte left unanswered may be the echo, garbled
        }
    });
    stream.onReport([this](const ReportLine& line) {
        heard();
        report(line);
    });
    stream.onEcho([this](Picos) { heard(); });
    // Garbage is no sign of life: a lost "B" leaves the lines of a burst under way.
    // A "B" is watched from its hand-over: the adapter may lose it.
    port_.addHandOverListener([this](std::uint8_t byte, Picos t) { handedOver(byte, t); });
    port_.addSentListener([this](std::uint8_t byte, Picos) {
        if (byte == 'S' || byte == 'B') {
            stopSent_ = true;
            stopBursts_ = burstsBegun(pingCount_);
        }
    });
}

Responder::~Responder() {
    for (auto& [key, id] : scheduled_) {
        clock_.cancel(id);
    }
    if (watchdog_) {
        clock_.cancel(*watchdog_);
    }
    if (armWatch_) {
        clock_.cancel(*armWatch_);
    }
}

void Responder::handedOver(std::uint8_t byte, Picos t) {
    if (!lastReport_) {
        lastReport_ = t;  // the far end waits for lines from its first byte on
    }
    if (byte != 'B' || options_.silent || options_.retryAfter == 0) {
        return;
    }
    if (!resendingArm_) {
        tally_.armGivenUp = false;  // a new "B": what became of the last one is past
    }
    armSends_ = resendingArm_ ? armSends_ + 1 : 1;
    resendingArm_ = false;
    if (armWatch_) {
        clock_.cancel(*armWatch_);
    }
    armWatch_ = clock_.at(
        t + options_.retryAfter,
        [this] {
            armWatch_.reset();
            armTimedOut();
        },
        Clock::Effect::offChip);
}

void Responder::heard() {
    if (armWatch_) {
        clock_.cancel(*armWatch_);
        armWatch_.reset();
    }
}

void Responder::armTimedOut() {
    if (armSends_ >= kArmTries) {
        tally_.armGivenUp = true;
        return;
    }
    ++tally_.armsResent;
    resendingArm_ = true;
    port_.send('B', clock_.now());
    for (auto& fn : armResent_) {
        fn();
    }
}

Responder::Tally Responder::tally(Picos now) const {
    Tally t = tally_;
    if (lastReport_) {
        t.longestStall = std::max(t.longestStall, now - *lastReport_);
    }
    return t;
}

void Responder::watch(Picos deadline) {
    if (watchdog_) {
        clock_.cancel(*watchdog_);
        watchdog_.reset();
    }
    if (options_.retryAfter == 0 || options_.silent) {
        return;
    }
    watchdog_ = clock_.at(
        deadline,
        [this] {
            watchdog_.reset();
            timedOut();
        },
        Clock::Effect::offChip);
}

void Responder::sent(char digit, Picos t) {
    if (waiting_) {
        ++tally_.lost;  // overtaken before its report came
    }
    waiting_ = digit;
    watch(t + options_.retryAfter);
}

void Responder::report(const ReportLine& line) {
    if (lastReport_) {
        tally_.longestStall = std::max(tally_.longestStall, line.end - *lastReport_);
    }
    lastReport_ = line.end;
    if (!waiting_) {
        ++tally_.unexpected;
    } else if (line.digit == *waiting_) {
        ++tally_.reported;
    } else {
        ++tally_.mismatched;
    }
    waiting_.reset();
    // The next ping follows a report at once, unless the bursts have ended.
    watch(line.end + options_.retryAfter);
}

void Responder::timedOut() {
    const Picos now = clock_.now();
    if (waiting_) {
        const char digit = *waiting_;
        ++tally_.lost;
        ++tally_.resent;
        waiting_.reset();
        port_.send(static_cast<std::uint8_t>(digit), now);
        sent(digit, now);
        return;
    }
    // Silence after a report: a burst still under way (or bursts that go on
    // because no "S" or "B" was sent) lost its next ping. Silence after a press:
    // the burst's first ping was lost.
    if (pingDue_ || (pingCount_ > 0 && (!stopSent_ || pingCount_ % 8 != 0))) {
        pingDue_ = false;
        const auto v = static_cast<std::uint8_t>(++pingCount_);
        ++tally_.unseen;
        const char digit = static_cast<char>(protocol::answerFor(v));
        port_.send(static_cast<std::uint8_t>(digit), now);
        sent(digit, now);
        return;
    }
    for (auto& fn : idle_) {
        fn(now);
    }
}

void Responder::expectPing(Picos by) {
    pingDue_ = true;
    if (!watchdog_ && !waiting_ && scheduled_.empty()) {
        watch(by);
    }
}

bool Responder::answer(std::uint8_t v, Picos received) {
    ++pings_;
    pingDue_ = false;
    // A byte out of the pings' order, at a time when no ping is due (an answer
    // is on its way or waits for its report, or the bursts have ended), is
    // noise on the line, not a ping: answering it would only confuse the
    // instrument. A ping that is due is answered whatever its value. Where a
    // burst stands is told by the count of pings, not by a value noise may have
    // changed: the instrument's pings count from 1 after reset.
    const bool inOrder = v == static_cast<std::uint8_t>(pingCount_ + 1);
    const bool burstEnded = pingCount_ > 0 && pingCount_ % 8 == 0;
    const bool due = !waiting_ && scheduled_.empty() && !(stopSent_ && burstEnded);
    if (!inOrder && !due && !options_.silent) {
        ++tally_.ignored;
        return false;
    }
    // A value a little off the count says pings went by unheard (or, once, that
    // noise changed a low bit): the count follows it. One far off is a value
    // noise changed: the count goes on by one.
    const auto off = static_cast<std::int8_t>(static_cast<std::uint8_t>(v - (pingCount_ + 1)));
    const auto next = static_cast<std::int64_t>(pingCount_) + 1 + off;
    pingCount_ =
        off >= -8 && off <= 8 && next > 0 ? static_cast<std::uint64_t>(next) : pingCount_ + 1;
    if (stopSent_ && burstsBegun(pingCount_) >= stopBursts_ + 2) {
        // "S" or "B" clears the press: a burst that began after it had reached
        // the instrument follows a new press, so the bursts go on again. (The
        // burst the instrument had already decided on when it came is the last.)
        // Counted by bursts begun, not by landing on a burst's first ping, which
        // a count that follows noisy values may pass over.
        stopSent_ = false;
    }
    if (options_.silent) {
        return true;
    }
    if (watchdog_) {
        // The instrument has moved on: whatever was waiting is settled now.
        clock_.cancel(*watchdog_);
        watchdog_.reset();
    }
    Picos delay = options_.turnaround;
    if (options_.jitter > 0) {
        delay += std::uniform_int_distribution<Picos>(0, options_.jitter)(rng_);
    }
    // A ping recognised late (see InstrumentStream) is answered at once.
    const Picos when = std::max(received + delay, clock_.now());
    const char digit = static_cast<char>(protocol::answerFor(v));
    const std::uint64_t key = nextKey_++;
    // Quiet: the answer only starts a frame on the wire, at its own time.
    scheduled_[key] = clock_.at(
        when,
        [this, key, digit, when] {
            scheduled_.erase(key);
            ++answers_;
            port_.send(static_cast<std::uint8_t>(digit), when);
            sent(digit, when);
        },
        Clock::Effect::offChip);
    return true;
}

}  // namespace emu
