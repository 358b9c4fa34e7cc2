// The far end's rules: which pings to answer, when an answer or a ping was
// lost, when "B" goes again.
#include "protocol/far_end_policy.h"

#include <algorithm>

#include "protocol/link.h"

namespace protocol {

void FarEndPolicy::set(Deadline& d, std::optional<Picos> at) {
    d.at = at;
    ++d.generation;
}

FarEndPolicy::Unseen FarEndPolicy::unseenAfter(std::uint8_t last) {
    const auto v = static_cast<std::uint8_t>(last + 1u);
    return {v, answerFor(v)};
}

FarEndPolicy::PingOutcome FarEndPolicy::ping(std::uint8_t v) {
    ++pings_;
    pingDue_ = false;
    // A byte out of the pings' order, at a time when no ping is due (an answer
    // is on its way or waits for its report, or the bursts have ended), is
    // noise on the line, not a ping: answering it would only confuse the
    // instrument. A ping that is due is answered whatever its value. Where a
    // burst stands is told by the count of pings, not by a value noise may have
    // changed: the instrument's pings count from 1 after reset.
    const bool inOrder = v == static_cast<std::uint8_t>(pingCount_ + 1);
    const bool burstEnded = pingCount_ > 0 && pingCount_ % kBurstLength == 0;
    const bool due = !waiting_ && owed_ == 0 && !(stopSent_ && burstEnded);
    if (!inOrder && !due && !options_.silent && !options_.driverSortsPings) {
        ++tally_.ignored;
        return {};
    }
    // A value a little off the count says pings went by unheard (or, once, that
    // noise changed a low bit): the count follows it. One far off is a value
    // noise changed: the count goes on by one.
    const auto off = static_cast<std::int8_t>(static_cast<std::uint8_t>(v - (pingCount_ + 1)));
    const auto next = static_cast<std::int64_t>(pingCount_) + 1 + off;
    if (options_.driverSortsPings) {
        // The driver has sorted it: the count is at its value.
        pingCount_ += static_cast<std::uint8_t>(v - pingCount_);
    } else {
        pingCount_ =
            off >= -8 && off <= 8 && next > 0 ? static_cast<std::uint64_t>(next) : pingCount_ + 1;
    }
    noPingYet_ = false;
    unseenInARow_ = 0;
    PingOutcome outcome{true, std::nullopt};
    if (gapFrom_) {
        const auto gap = static_cast<std::uint8_t>(v - *gapFrom_);
        if (!stopping_ && gap > 0 && gap < kBurstLength) {
            outcome.skippedFrom = *gapFrom_;
            outcome.skipped = gap;
        }
        gapFrom_.reset();
    }
    if (stopSent_ && burstsBegun(pingCount_) >= stopBursts_ + 2) {
        // "S" or "B" clears the press: a burst that began after it had reached
        // the instrument follows a new press, so the bursts go on again. (The
        // burst the instrument had already decided on when it came is the last.)
        // Counted by bursts begun, not by landing on a burst's first ping, which
        // a count that follows noisy values may pass over.
        stopSent_ = false;
    }
    heard();  // a byte left unanswered may be the echo, garbled
    if (options_.silent) {
        return outcome;
    }
    if (answerTimer_.at) {
        // The instrument has moved on: whatever was waiting is settled now.
        set(answerTimer_, std::nullopt);
    }
    ++owed_;
    outcome.answer = answerFor(v);
    return outcome;
}

void FarEndPolicy::answerSent(std::uint8_t digit, Picos t) {
    if (owed_ > 0) {
        --owed_;
    }
    ++answers_;
    waitFor(digit, t);
}

void FarEndPolicy::waitFor(std::uint8_t digit, Picos t, bool pingLost) {
    if (waiting_) {
        ++tally_.lost;  // overtaken before its report came
    }
    waiting_ = digit;
    waitingLost_ = pingLost;
    watch(t + options_.retryAfter);
}

void FarEndPolicy::watch(Picos deadline) {
    if (options_.retryAfter == 0 || options_.silent) {
        set(answerTimer_, std::nullopt);
    } else {
        set(answerTimer_, deadline);
    }
}

void FarEndPolicy::line(std::uint8_t digit, Picos end) {
    heard();
    if (lastReport_) {
        tally_.longestStall = std::max(tally_.longestStall, end - *lastReport_);
    }
    lastReport_ = end;
    if (!waiting_) {
        ++tally_.unexpected;
    } else if (digit == *waiting_) {
        ++tally_.reported;
    } else {
        ++tally_.mismatched;
    }
    waiting_.reset();
    if (cutLine_) {
        // The line cut short has come: the ping after it was lost with its end.
        cutLine_ = false;
        unseenAtOnce_ = !noPingYet_;
        if (unseenAtOnce_) {
            watch(end);
            return;
        }
    }
    if (stopping_) {
        set(answerTimer_, std::nullopt);
        return;
    }
    // The next ping follows a report at once, unless the bursts have ended.
    watch(end + options_.retryAfter);
}

void FarEndPolicy::heard() {
    if (armTimer_.at) {
        set(armTimer_, std::nullopt);
    }
}

void FarEndPolicy::handedOver(std::uint8_t byte, Picos t) {
    if (!lastReport_) {
        lastReport_ = t;  // the far end waits for lines from its first byte on
    }
    if (byte != kArm || options_.silent || options_.retryAfter == 0) {
        return;
    }
    if (!resendingArm_) {
        tally_.armGivenUp = false;  // a new "B": what became of the last one is past
    }
    armSends_ = resendingArm_ ? armSends_ + 1 : 1;
    resendingArm_ = false;
    set(armTimer_, t + (options_.armWait > 0 ? options_.armWait : options_.retryAfter));
}

void FarEndPolicy::sent(std::uint8_t byte) {
    if (byte == kDisarm || byte == kArm) {
        stopSent_ = true;
        stopBursts_ = burstsBegun(pingCount_);
    }
}

void FarEndPolicy::expectPing(Picos by) {
    pingDue_ = true;
    noPingYet_ = options_.probe.has_value();
    if (!answerTimer_.at && !waiting_ && owed_ == 0) {
        watch(by);
    }
}

void FarEndPolicy::stopping() {
    stopping_ = true;
    if (!waiting_ && answerTimer_.at) {
        set(answerTimer_, std::nullopt);
    }
}

void FarEndPolicy::forget() {
    owed_ = 0;
    waiting_.reset();
    if (answerTimer_.at) {
        set(answerTimer_, std::nullopt);
    }
}

FarEndPolicy::Action FarEndPolicy::tick(Timer which, Picos now) {
    if (which == Timer::Arm) {
        set(armTimer_, std::nullopt);
        if (armSends_ >= kArmTries) {
            tally_.armGivenUp = true;
            return {};
        }
        ++tally_.armsResent;
        resendingArm_ = true;
        return {Action::Kind::Send, kArm};
    }
    if (waiting_ && options_.cutLineAtTimeOut && lineUnderWay_) {
        // The report has begun: it is the line's end that is overdue.
        cutLine_ = true;
        set(answerTimer_, now);
        return {Action::Kind::CutLine};
    }
    cutLine_ = false;
    set(answerTimer_, std::nullopt);
    if (waiting_) {
        const std::uint8_t digit = *waiting_;
        const auto lost = waitingLost_ ? Action::Lost::Resent : Action::Lost::Waiting;
        ++tally_.lost;
        ++tally_.resent;
        waiting_.reset();
        waitFor(digit, now, true);
        countAfresh();
        return {Action::Kind::Send, digit, lost};
    }
    if (unseenAtOnce_) {
        unseenAtOnce_ = false;
        return answerUnseen(now);
    }
    if (options_.probe) {
        if (stopping_) {
            return {Action::Kind::Idle, 0};
        }
        if (noPingYet_) {
            // The button may not have been pressed yet, or the first ping was
            // lost and the instrument waits for its answer.
            waitFor(*options_.probe, now);
            return {Action::Kind::Send, *options_.probe, Action::Lost::None, Action::What::Probe};
        }
        if (options_.rearmAfterUnseen > 0 && unseenInARow_ >= options_.rearmAfterUnseen) {
            // The answers to the pings unseen brought lines but no ping after them.
            unseenInARow_ = 0;
            noPingYet_ = true;
            gapFrom_.reset();
            watch(now + options_.retryAfter);
            return {Action::Kind::Send, kArm, Action::Lost::None, Action::What::Arm};
        }
        return answerUnseen(now);
    }
    // Silence after a report: a burst still under way (or bursts that go on
    // because no "S" or "B" was sent) lost its next ping. Silence after a press:
    // the burst's first ping was lost.
    if (pingDue_ || (pingCount_ > 0 && (!stopSent_ || pingCount_ % kBurstLength != 0))) {
        pingDue_ = false;
        return answerUnseen(now);
    }
    return {Action::Kind::Idle, 0};
}

FarEndPolicy::Action FarEndPolicy::answerUnseen(Picos now) {
    const auto unseen = unseenAfter(static_cast<std::uint8_t>(pingCount_));
    ++pingCount_;
    ++tally_.unseen;
    ++unseenInARow_;
    waitFor(unseen.digit, now, true);
    countAfresh();
    return {Action::Kind::Send, unseen.digit, Action::Lost::None, Action::What::Unseen,
            unseen.ping};
}

void FarEndPolicy::countAfresh() {
    if (options_.skippedAreLost && !noPingYet_) {
        gapFrom_ = static_cast<std::uint8_t>(pingCount_ + 1);
    }
}

FarEndPolicy::Tally FarEndPolicy::tally(Picos now) const {
    Tally t = tally_;
    if (lastReport_) {
        t.longestStall = std::max(t.longestStall, now - *lastReport_);
    }
    return t;
}

}  // namespace protocol
