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
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "clock.h"
#include "link.h"
#include "protocol/far_end_policy.h"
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

// Answers pings on device time by the far end's rules (protocol::FarEndPolicy):
// after a turnaround (plus optional uniform jitter), or never when silent.
class Responder {
  public:
    using Policy = protocol::FarEndPolicy;
    static constexpr unsigned kArmTries = Policy::kArmTries;
    struct Options {
        bool silent = false;
        Picos turnaround = 250 * kPicosPerSecond / 1'000'000;  // 250 us
        Picos jitter = 0;  // uniform in [0, jitter] added to each turnaround
        std::uint64_t seed = 1;
        // A report line takes 7 ms on the wire; 0 never tries again.
        Picos retryAfter = 50 * kPicosPerSecond / 1000;
    };
    using Tally = Policy::Tally;
    // Called when the far end has nothing owed and no ping is due: the bursts are over.
    using IdleHandler = std::function<void(Picos now)>;

    // Answers the pings `stream` announces by sending through `port`.
    Responder(Clock& clock, FarEndPort& port, InstrumentStream& stream, Options options);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    std::uint64_t pingsSeen() const { return policy_.pingsSeen(); }
    std::uint64_t answersSent() const { return policy_.answersSent(); }
    // An answer has gone out and its report has not come yet.
    bool awaitingReport() const { return policy_.awaitingReport(); }
    // The tally up to device time `now` (the stall still under way counts).
    Tally tally(Picos now) const { return policy_.tally(now); }
    void onIdle(IdleHandler fn) { idle_.push_back(std::move(fn)); }
    // A press has started (or is about to start) a burst: unless a ping is heard by
    // `by`, the first was lost and its answer is sent unseen.
    void expectPing(Picos by);
    // Called when "B" is sent again for want of its echo.
    void onArmResent(std::function<void()> fn) { armResent_.push_back(std::move(fn)); }

  private:
    struct Timer {
        std::optional<Clock::EventId> event;
        std::uint64_t generation = 0;
    };
    void answer(std::uint8_t digit, Picos received);
    // Sets the clock's timers (one or both) to the policy's deadlines.
    void follow();
    void follow(Policy::Timer which);
    void timedOut(Policy::Timer which);

    Clock& clock_;
    FarEndPort& port_;
    Options options_;
    Policy policy_;
    std::mt19937_64 rng_;
    std::uint64_t nextKey_ = 0;
    std::map<std::uint64_t, Clock::EventId> scheduled_;  // answers not yet sent
    Timer answerTimer_;
    Timer armTimer_;
    std::vector<IdleHandler> idle_;
    std::vector<std::function<void()>> armResent_;
};

}  // namespace emu
