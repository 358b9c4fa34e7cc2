// The run loop against the instrument: bring it to a clean start, arm it,
// answer each ping, record each report, count what goes missing, stop at the
// end of a burst.
//
// No wait is without a bound except the one for the first press of the
// button, and every bound is kept on the run's own clock: bytes that arrive
// move none of them, only what the run itself expects (the echo, a ping, a
// line for an answer) does. Every ping answered while measuring ends in
// exactly one way: a report, or a loss of one kind (no report, corrupt,
// mismatched). When a report is missing after the time-out, the answer is
// sent again (the instrument takes any digit as the answer to the ping it
// waits on); when pings stop after a report, the ping that must have been
// lost on the way is counted and answered unseen; when a line starts and
// never ends, it is counted corrupt and the ping that followed it answered
// unseen. Each further time-out with nothing back is one more ping lost (the
// answer sent again is a ping answered). The stop ("S" sent on a signal, at
// the count or at the end of the duration) lets the burst under way run out
// but lasts at most kStopBound plus the time-out. An answer sent again that was
// not lost after all, or one that crossed a ping, leaves one answer too many
// on its way: the line that shows it (the digit of the ping before) makes the
// next ping go unanswered, so the two get back in step.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measurement.h"
#include "protocol/far_end_policy.h"
#include "protocol/stream_splitter.h"
#include "serial_port.h"

namespace linkping {

using Seconds = std::chrono::duration<double>;

struct SessionOptions {
    Seconds delay{0};    // before each answer
    Seconds timeout{1};  // for each report, and for the next ping after one
    std::optional<Seconds> duration;
    std::uint64_t count = 0;  // stop after this many pings; 0 for no limit
    Seconds echoWait{1};      // for the instrument's first reply and for the echo
};

// What the run loop tells as it goes: a live view builds on these.
class SessionObserver {
  public:
    virtual ~SessionObserver() = default;
    virtual void armed() {}
    virtual void report(const Measurement&) {}
    virtual void loss(const Loss&) {}
    // Measuring is over: the stop is sent, the burst under way runs out.
    virtual void stopping() {}
    // Something on the link worth a line: the state found at start, stray
    // bytes, a late report, a resynchronisation.
    virtual void notice(const std::string&) {}
};

enum class StopReason { Count, Duration, Interrupted };

// The stop phase ends at the latest this long plus the time-out after "S":
// time for the burst under way (and one the instrument may have begun before
// "S" arrived) to run out through a slow adapter, and for one missing line.
constexpr Seconds kStopBound{1};

class Session {
  public:
    // `stopFd` (or -1): a descriptor that becomes readable on a stop request (SignalWatch).
    Session(SerialPort& port, SessionOptions options, SessionObserver& observer, int stopFd = -1);

    // Brings the instrument to a clean start, arms it, measures, stops.
    // Throws LinkError on a link failure or when the instrument does not
    // reply; record() holds what was measured up to then.
    StopReason run();
    const RunRecord& record() const { return record_; }

  private:
    using Clock = std::chrono::steady_clock;
    using Event = protocol::StreamSplitter::Event;
    enum class Phase { CleanStart, Arming, Measuring, Stopping };
    struct Answer {
        std::uint64_t seq = 0;  // 0: not counted (start, stopping)
        std::uint8_t ping = 0;
        std::uint8_t digit = 0;
        Clock::time_point due;  // when to send (scheduled)
        bool again = false;     // sent again after a time-out: its line is no measurement
        bool borrowed = false;  // not sent: an answer to an earlier ping answers it
    };

    void cleanStart();
    void arm();
    void measure();
    void stop(StopReason why);
    // An answer still out at the end: its ping got no report.
    void settleOutstanding();

    // Waits until `until` for bytes or a stop request and handles what comes.
    void pump(Clock::time_point until);
    void handle(const Event& e);
    void onPing(const Event& e);
    void onLine(const Event& e);
    void checkTimers();
    // The far-end policy's answer timer ran out: a report, or the next ping, is overdue.
    void answerTimerRanOut(Clock::time_point now);
    void answerAgain(const protocol::FarEndPolicy::Action& action);
    // Counts the ping the policy answers unseen as lost.
    void answerUnseenPing(const protocol::FarEndPolicy::Action& action);
    void armAgain();

    void scheduleAnswer(Answer a);
    // `reckoned`: the policy sent it itself (again, at a time-out).
    void sendAnswer(Answer a, bool reckoned = false);
    void send(std::uint8_t byte);
    protocol::StreamSplitter::Stamp stamp() const;
    void lose(LossKind kind, const Answer& a, const std::string& text = {});
    bool settled() const;
    Clock::duration timeout() const;
    Clock::duration grace() const;
    // Stray-byte notices go out at most once a second; `atEnd` tells what is left.
    void flushStray(bool atEnd = false);
    void noteStray(std::uint8_t byte);
    bool pastEnd(Clock::time_point now) const { return end_ && now >= *end_; }
    // The policy's times: picoseconds on the run's own clock, from its start.
    protocol::FarEndPolicy::Picos picos(Clock::time_point t) const;
    // When the policy's answer timer runs out (a report or a ping due), if it runs.
    Clock::time_point answerTimerDue() const;
    Clock::time_point due(protocol::FarEndPolicy::Timer which) const;
    // "B", watched by the policy for its echo.
    void sendArm();

    SerialPort& port_;
    SessionOptions options_;
    SessionObserver& observer_;
    int stopFd_;
    protocol::StreamSplitter splitter_;
    // The far end's rules; this session does the I/O, the counting and the telling.
    protocol::FarEndPolicy policy_;
    RunRecord record_;

    Phase phase_ = Phase::CleanStart;
    Clock::time_point start_;
    std::optional<Clock::time_point> end_;  // of --duration
    // The last thing the run waited for (echo, ping, line for an answer), or
    // the stop: silence is measured from here, never from a stray byte.
    Clock::time_point lastActivity_;
    Clock::time_point stopAt_;
    std::optional<Answer> scheduled_;
    std::optional<Answer> outstanding_;
    std::optional<std::uint8_t> lastPing_;
    bool silenceTold_ = false;
    // The digits of the last two answers sent; an answer that crossed a ping
    // leaves the instrument one answer ahead of the pings.
    std::uint8_t lastDigit_ = 0, previousDigit_ = 0;
    bool aheadByOne_ = false;
    std::optional<Clock::time_point> probeLineAt_;  // waiting for the first ping: a probe's line
    StopReason reason_ = StopReason::Interrupted;
    bool stopRequested_ = false;
    bool abandon_ = false;
    // Cleaning up at start: lines and pings seen, bytes before the first line.
    unsigned startLines_ = 0, startPings_ = 0, startJunk_ = 0;
    std::string strayBytes_;          // the first few of those not yet told, in hex
    std::uint64_t strayPending_ = 0;  // stray bytes not yet told
    std::optional<Clock::time_point> lastStrayNotice_;
};

}  // namespace linkping
