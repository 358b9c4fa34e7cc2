// The built-in far end: it answers each ping of value v with the digit
// ((v - 1) mod 8) + 1 after a turnaround (plus optional uniform jitter), or
// never when silent.
//
// InstrumentStream tells pings from the rest of the instrument's output by the
// link protocol's own rules (protocol/stream_splitter.h), fed with every byte
// the far end sends and receives. Owed digits and echoes are forgotten after
// kOwedFor (an instrument that lost the byte will never answer it), so one
// lost byte cannot hide later pings.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "clock.h"
#include "link.h"
#include "protocol/stream_splitter.h"

namespace emu {

struct ReportLine {
    char digit = 0;
    std::string text;  // the whole line without CR LF, e.g. "4;0.0009386662"
    Picos start = 0;   // first byte received
    Picos end = 0;     // LF received
};

class InstrumentStream {
  public:
    static constexpr Picos kOwedFor = 50 * kPicosPerSecond / 1000;  // 50 ms

    using PingHandler = std::function<void(std::uint8_t value, Picos received)>;
    using EchoHandler = std::function<void(Picos received)>;
    using ReportHandler = std::function<void(const ReportLine&)>;
    // Bytes that broke a line's form or arrived with a framing error, as received.
    using GarbageHandler = std::function<void(std::uint8_t byte, Picos received)>;

    // Bytes the far end sent (call when each finishes) and bytes it received.
    void farEndSent(std::uint8_t byte, Picos t);
    void received(std::uint8_t byte, Picos t, bool framingError = false);

    void onPing(PingHandler fn) { pings_.push_back(std::move(fn)); }
    void onEcho(EchoHandler fn) { echoes_.push_back(std::move(fn)); }
    void onReport(ReportHandler fn) { reports_.push_back(std::move(fn)); }
    void onGarbage(GarbageHandler fn) { garbage_.push_back(std::move(fn)); }

    // Listens to a far-end port: everything it sends and receives.
    void attach(FarEndPort& port);

  private:
    void dispatch();

    protocol::StreamSplitter splitter_;
    std::vector<protocol::StreamSplitter::Event> events_;
    std::vector<PingHandler> pings_;
    std::vector<EchoHandler> echoes_;
    std::vector<ReportHandler> reports_;
    std::vector<GarbageHandler> garbage_;
};

// Like a careful host it never leaves the instrument waiting for ever: when
// the report to an answer has not come within `retryAfter`, the answer was
// lost (or its report was, and the next ping too) and it is sent again; when
// no ping follows a report within that time while pinging goes on, the ping
// was lost and the answer the next ping value calls for is sent unseen. A "B"
// (whoever sent it) that brings neither its echo nor a ping nor a line within
// `retryAfter` was lost, or its echo was: it is sent again, kArmTries times in
// all, as linkping does; an instrument that was armed only takes it again.
class Responder {
  public:
    static constexpr unsigned kArmTries = 3;
    struct Options {
        bool silent = false;
        Picos turnaround = 250 * kPicosPerSecond / 1'000'000;  // 250 us
        Picos jitter = 0;  // uniform in [0, jitter] added to each turnaround
        std::uint64_t seed = 1;
        // A report line takes 7 ms on the wire; 0 never tries again.
        Picos retryAfter = 50 * kPicosPerSecond / 1000;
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
        // sent, between lines, and up to the time asked for.
        Picos longestStall = 0;
    };
    // Called when the far end has nothing owed and no ping is due: the bursts are over.
    using IdleHandler = std::function<void(Picos now)>;

    // Answers the pings `stream` announces by sending through `port`.
    Responder(Clock& clock, FarEndPort& port, InstrumentStream& stream, Options options);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    std::uint64_t pingsSeen() const { return pings_; }
    std::uint64_t answersSent() const { return answers_; }
    // An answer has gone out and its report has not come yet.
    bool awaitingReport() const { return waiting_.has_value(); }
    // The tally up to device time `now` (the stall still under way counts).
    Tally tally(Picos now) const;
    void onIdle(IdleHandler fn) { idle_.push_back(std::move(fn)); }
    // A press has started (or is about to start) a burst: unless a ping is heard by
    // `by`, the first was lost and its answer is sent unseen.
    void expectPing(Picos by);
    // Called when "B" is sent again for want of its echo.
    void onArmResent(std::function<void()> fn) { armResent_.push_back(std::move(fn)); }

  private:
    // False when the byte is left unanswered (out of order, not due).
    bool answer(std::uint8_t v, Picos received);
    void handedOver(std::uint8_t byte, Picos t);
    void heard();  // the instrument sent an echo, a ping or a line
    void armTimedOut();
    void sent(char digit, Picos t);
    void report(const ReportLine& line);
    void watch(Picos deadline);
    void timedOut();

    Clock& clock_;
    FarEndPort& port_;
    Options options_;
    std::mt19937_64 rng_;
    std::uint64_t pings_ = 0;
    std::uint64_t answers_ = 0;
    std::uint64_t nextKey_ = 0;
    std::map<std::uint64_t, Clock::EventId> scheduled_;  // answers not yet sent
    std::optional<char> waiting_;                        // digit sent, report not yet come
    std::uint64_t pingCount_ = 0;                        // pings taken, heard or answered unseen
    bool stopSent_ = false;         // "S" or "B" sent: the bursts end after this one or the next
    std::uint64_t stopBursts_ = 0;  // bursts begun when "S" or "B" went
    static std::uint64_t burstsBegun(std::uint64_t pings) { return (pings + 7) / 8; }
    bool pingDue_ = false;  // expectPing: no ping heard since
    std::optional<Clock::EventId> watchdog_;
    std::optional<Clock::EventId> armWatch_;  // a "B" waits for its echo until then
    unsigned armSends_ = 0;                   // sends of the "B" that waits
    bool resendingArm_ = false;               // the "B" on its way is ours, sent again
    std::optional<Picos> lastReport_;         // the last report line, or the far end's first byte
    std::vector<IdleHandler> idle_;
    std::vector<std::function<void()>> armResent_;
    Tally tally_;
};

}  // namespace emu
