// What a far end does on its side of the link, as rules with no I/O: events
// come in (a ping, a report line, an echo, a byte handed over or sent, a timer
// that ran out), decisions go out (answer with this digit, send this byte
// again, the bursts are over), and the tally of what became of the answers is
// kept here. Times are picoseconds from any fixed start: device time in the
// emulator, a steady clock's nanoseconds times 1000 on a host, both exact.
//
// Like a careful host it never leaves the instrument waiting for ever: when
// the report to an answer has not come within `retryAfter`, the answer was
// lost (or its report was, and the next ping too) and it is sent again; when
// no ping follows a report within that time while pinging goes on, the ping
// was lost and the answer the next ping value calls for is sent unseen. A "B"
// (whoever sent it) that brings neither its echo nor a ping nor a line within
// `retryAfter` was lost, or its echo was: it is sent again, kArmTries times in
// all; an instrument that was armed only takes it again.
//
// The driver owns the clock: it sends, schedules each answer after its own
// turnaround and tells answerSent() when it goes out, and keeps one timer per
// Timer at the deadline deadline(Timer) names, set again whenever its
// generation changes, calling tick() when it runs out.
//
// Two far ends drive it: the emulator's responder on device time, and
// linkping's session on its run's clock. Where their rules differ the options
// say which applies; each output is there for a driver that wants it.
#pragma once

#include <cstdint>
#include <optional>

namespace protocol {

class FarEndPolicy {
  public:
    using Picos = std::uint64_t;
    static constexpr unsigned kArmTries = 3;

    struct Options {
        bool silent = false;   // hears pings, never answers
        Picos retryAfter = 0;  // 0: never tries again
        // The driver tells pings from noise itself (by their order and what it
        // has sent): every ping() is one and is answered.
        bool driverSortsPings = false;
        // A line under way when its report is overdue is that report, cut
        // short: the answer came, the line's end (and the ping after it) was
        // lost. The driver ends the line (Action CutLine); nothing goes again.
        bool cutLineAtTimeOut = false;
        // Silence after an arming with no ping since is answered with this
        // digit, a check on the instrument (it answers a ping it waits on, and
        // an idle one reports), not as a first ping lost. None: a press's
        // first ping that never came is answered unseen (expectPing).
        std::optional<std::uint8_t> probe;
        // After this many answers in a row to pings never seen, silence means
        // the instrument has stopped pinging (reset, or disarmed): "B" goes,
        // and a check follows as after any arming (with `probe`). 0: never.
        unsigned rearmAfterUnseen = 0;
        // After a time-out (the answer sent again, or one for a ping unseen),
        // the count starts afresh at the next ping: the pings before it, fewer
        // than a burst, were lost on the way (PingOutcome::skipped).
        bool skippedAreLost = false;
        // How long a "B" waits for its echo before it goes again; 0: retryAfter.
        Picos armWait = 0;
    };
    // What became of the answers, as the far end can tell.
    struct Tally {
        std::uint64_t reported = 0;    // a report line with the digit sent
        std::uint64_t mismatched = 0;  // a report line with another digit
        std::uint64_t lost = 0;        // no report line: sent again or overtaken by a ping
        std::uint64_t unexpected = 0;  // a report line with no answer waiting for one
        std::uint64_t resent = 0;      // answers sent again after a time-out
        std::uint64_t unseen = 0;      // answers sent for a ping that never came
        std::uint64_t ignored = 0;     // bytes taken for pings but out of order and not due
        std::uint64_t armsResent = 0;  // "B" sent again for want of its echo
        bool armGivenUp = false;       // the last "B" went kArmTries times with no echo
        // Longest time with no report line: from the first byte the far end
        // handed over, between lines, and up to the time asked for.
        Picos longestStall = 0;
    };

    // The answer's report (or, after a report, the next ping) is overdue;
    // a "B" waits for its echo.
    enum class Timer { Answer, Arm };
    struct Deadline {
        std::optional<Picos> at;       // none: not running
        std::uint64_t generation = 0;  // changes each time the timer is set or stopped
    };
    struct Action {
        // CutLine: end the line under way as it is and take it for the report
        // (Options::cutLineAtTimeOut); the timer runs out again at once unless
        // a line() comes meanwhile.
        enum class Kind { None, Send, Idle, CutLine };
        // What an answer timer's Send of the answer again says became of the
        // pings, for a driver that counts them: the answer waiting got no
        // report (its first time-out), or, its ping taken for lost already
        // (sent again, or for a ping unseen), the answer was one more ping
        // answered and lost.
        enum class Lost { None, Waiting, Resent };
        // What a Send is: the answer waiting, again; an answer to a ping never
        // seen (its value in `ping`); a check (Options::probe); or "B".
        enum class What { Again, Unseen, Probe, Arm };
        Kind kind = Kind::None;
        std::uint8_t byte = 0;  // Send: the byte to send now
        Lost lost = Lost::None;
        What what = What::Again;
        std::uint8_t ping = 0;
    };
    struct PingOutcome {
        bool heard = false;                  // false: noise, left unanswered
        std::optional<std::uint8_t> answer;  // the digit to send after the turnaround
        // Options::skippedAreLost: the pings from `skippedFrom` on, `skipped`
        // of them, never came.
        std::uint8_t skippedFrom = 0;
        unsigned skipped = 0;
    };

    // The ping after `last` never came: its value and the answer it calls for.
    struct Unseen {
        std::uint8_t ping = 0;
        std::uint8_t digit = 0;
    };
    static Unseen unseenAfter(std::uint8_t last);

    explicit FarEndPolicy(Options options) : options_(options) {}

    // A ping of value v came in. An answer given here is owed until answerSent().
    PingOutcome ping(std::uint8_t v);
    // An answer ping() gave went out at t.
    void answerSent(std::uint8_t digit, Picos t);
    // A report line with this answer digit ended at t.
    void line(std::uint8_t digit, Picos end);
    // The instrument echoed "B".
    void echo() { heard(); }
    // The far end handed a byte to its adapter at t (the adapter may lose it).
    void handedOver(std::uint8_t byte, Picos t);
    // A byte the far end sent has left it.
    void sent(std::uint8_t byte);
    // A press has started (or is about to start) a burst: unless a ping is heard
    // by `by`, the first was lost and its answer is sent unseen.
    void expectPing(Picos by);
    // Measuring is over: the burst under way runs out, and silence with no
    // answer waiting is its end, not a ping lost.
    void stopping();
    // The driver starts afresh (a new attempt, the end of a run): no answer is
    // owed or waits for its report, and the answer timer stops.
    void forget();
    // Whether a line has begun and not yet ended (Options::cutLineAtTimeOut).
    void lineUnderWay(bool underWay) { lineUnderWay_ = underWay; }
    // The timer ran out at `now`: what to do about it. A Send is due at once;
    // it is already reckoned with (no answerSent() for it).
    Action tick(Timer which, Picos now);

    Deadline deadline(Timer which) const {
        return which == Timer::Answer ? answerTimer_ : armTimer_;
    }
    std::uint64_t pingsSeen() const { return pings_; }
    std::uint64_t answersSent() const { return answers_; }
    // An answer has gone out and its report has not come yet.
    bool awaitingReport() const { return waiting_.has_value(); }
    // The tally up to `now` (the stall still under way counts).
    Tally tally(Picos now) const;

  private:
    static std::uint64_t burstsBegun(std::uint64_t pings) { return (pings + 7) / 8; }
    void heard();  // the instrument sent an echo, a ping or a line
    void waitFor(std::uint8_t digit, Picos t, bool pingLost = false);
    void watch(Picos deadline);
    static void set(Deadline& d, std::optional<Picos> at);
    Action answerUnseen(Picos now);
    void countAfresh();  // after a time-out: the next ping starts the count again

    Options options_;
    std::uint64_t pings_ = 0;
    std::uint64_t answers_ = 0;
    std::uint64_t owed_ = 0;               // answers given by ping() not yet sent
    std::optional<std::uint8_t> waiting_;  // digit sent, report not yet come
    bool waitingLost_ = false;  // its ping is taken for lost: sent again, or for a ping unseen
    bool lineUnderWay_ = false;
    bool cutLine_ = false;       // the last time-out cut a line short
    bool unseenAtOnce_ = false;  // that line has come: the ping after it was lost
    bool noPingYet_ = false;     // armed (Options::probe), no ping since
    unsigned unseenInARow_ = 0;  // answers to pings never seen since the last ping
    bool stopping_ = false;
    std::optional<std::uint8_t> gapFrom_;  // after a time-out: the ping that should come next
    std::uint64_t pingCount_ = 0;          // pings taken, heard or answered unseen
    bool stopSent_ = false;         // "S" or "B" sent: the bursts end after this one or the next
    std::uint64_t stopBursts_ = 0;  // bursts begun when "S" or "B" went
    bool pingDue_ = false;          // expectPing: no ping heard since
    Deadline answerTimer_;
    Deadline armTimer_;
    unsigned armSends_ = 0;            // sends of the "B" that waits
    bool resendingArm_ = false;        // the "B" on its way is ours, sent again
    std::optional<Picos> lastReport_;  // the last report line, or the far end's first byte
    Tally tally_;
};

}  // namespace protocol
