// Faults on the emulated link, between what each end drives and what the other
// end hears, deterministic for a given seed:
//  - noise: bit errors at a rate per bit sent; each hit turns the line over
//    for one bit time of the link's 24,000 bit/s, so it lands on one sample
//    point of a receiver at that rate (a flipped start, data or stop bit). What
//    the receiver makes of it is its own affair: a wrong byte, a framing error,
//    a lost or an extra byte. An idle line stays clean;
//  - break: the line held low for a while; unplug: the line idle (high) with
//    nothing getting through;
//  - a misbehaving adapter at the far end: whole bytes lost or doubled.
// Each fault is counted per direction and announced to listeners (transcript)
// and on a marker wire per direction (VCD) that is high while a fault acts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"
#include "link.h"
#include "receiver_events.h"

namespace emu {

// Where the faults and what the instrument's receiver made of them are
// written, one line each, at device time t.
class FaultTranscript {
  public:
    virtual ~FaultTranscript() = default;
    // A byte the receiver took that is not the byte sent at that start edge
    // (`sent`), or that no byte sent starts (nothing).
    virtual void taken(std::uint8_t byte, std::optional<std::uint8_t> sent, Picos t) = 0;
    // A start edge the receiver dropped.
    virtual void glitch(Picos t) = 0;
    // A fault, or the receiver's trouble.
    virtual void note(const std::string& text, Picos t) = 0;
};

// A malformed fault option; what() is a one-line message.
class FaultError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "host->dev", "dev->host".
const char* directionName(Direction d);

struct FaultPlan {
    struct Hold {
        Picos at = 0;
        Picos duration = 0;
        bool low = true;  // a break; otherwise unplugged (idle)
    };

    double noise = 0.0;  // bit error rate
    double drop = 0.0;   // probability that the adapter loses a byte
    double dup = 0.0;    // probability that it doubles one
    bool hostToDev = true;
    bool devToHost = true;
    std::vector<Hold> holds;
    Picos from = 0;  // noise, drop and dup act from this device time on
    std::uint64_t seed = 1;

    bool on(Direction d) const { return d == Direction::hostToDev ? hostToDev : devToHost; }
    bool any() const { return noise > 0 || drop > 0 || dup > 0 || !holds.empty(); }
};

// "both", "host->dev", "dev->host": sets the plan's two directions.
void parseDirections(std::string_view text, FaultPlan& plan);
// A "--at TIME EVENT" pair that is a link fault (break:DUR, unplug:DUR), or
// nothing when the event is something else. Throws FaultError on a bad one.
std::optional<FaultPlan::Hold> parseHold(std::string_view time, std::string_view event);

struct FaultEvent {
    enum class Kind { noise, breakCondition, unplug, drop, dup };
    Kind kind;
    Direction direction;
    Picos time;
    Picos duration = 0;     // noise, break, unplug
    std::uint8_t byte = 0;  // drop, dup
};
// One line for the transcript: "noise host->dev: line inverted for 41.667 us".
std::string describe(const FaultEvent& e);

struct FaultCounts {
    std::uint64_t noise = 0, breaks = 0, unplugs = 0, dropped = 0, doubled = 0;
};

// What the receivers made of the line.
struct ReceiverCounts {
    std::uint64_t framing = 0, breaks = 0, overruns = 0;  // the instrument's eUSCI
    std::uint64_t farFraming = 0;                         // the far end's UART
};

class LinkFaults {
  public:
    using Listener = std::function<void(const FaultEvent&)>;

    // Sits between the link's senders and lines, and in the far end's adapter.
    LinkFaults(Clock& clock, Link& link, FarEndPort& farEnd, FaultPlan plan);
    ~LinkFaults();
    LinkFaults(const LinkFaults&) = delete;
    LinkFaults& operator=(const LinkFaults&) = delete;

    // Single faults at chosen instants, in addition to the plan (in any direction).
    void invert(Direction d, Picos start, Picos duration);
    void hold(Direction d, const FaultPlan::Hold& h);
    // Runs `fn` with the start time of the `frame`-th frame (from 0) that the
    // sender puts on that direction, frames taken at the link's bit rate.
    void atFrame(Direction d, std::uint64_t frame, std::function<void(Picos start)> fn);
    // Turns over bit `bit` (0 the start bit, 1 to 8 the data, 9 the stop bit) of
    // that frame.
    void flipBit(Direction d, std::uint64_t frame, unsigned bit);
    // The adapter loses or doubles the `index`-th byte (from 0) of that direction.
    void dropByte(Direction d, std::uint64_t index);
    void doubleByte(Direction d, std::uint64_t index);

    // Counts the instrument's reception errors too (framing, break, overrun).
    void watchInstrument(ReceiverEvents& uart);
    FarEndPort& farEnd() { return farEnd_; }

    void addListener(Listener fn) { listeners_.push_back(std::move(fn)); }
    const FaultCounts& counts(Direction d) const { return counts_[index(d)]; }
    const ReceiverCounts& receivers() const { return receivers_; }
    // High while a fault acts on that direction; a lost or doubled byte is a
    // pulse of one bit time.
    Wire& marker(Direction d) { return marker_[index(d)]; }
    // Faults were planned, or the line has given a receiver trouble.
    bool active() const;
    // The counts in one line: "link faults: host->dev noise 3 ...".
    std::string summary() const;

    static constexpr Picos kBitTime = static_cast<Picos>(1e12 / FarEndPort::kBitsPerSecond + 0.5);

  private:
    struct Line {
        int inverted = 0;
        int low = 0;
        int idle = 0;
        int pulses = 0;
        std::uint64_t bytes = 0;   // bytes the adapter has handled
        std::uint64_t frames = 0;  // frames the sender has started
        std::optional<Picos> frameStart;
        std::multimap<std::uint64_t, std::function<void(Picos)>> atFrame;
        std::map<std::uint64_t, unsigned> chosen;  // byte index -> copies
        std::mt19937_64 noiseRandom;
        std::mt19937_64 byteRandom;
    };
    static std::size_t index(Direction d) { return d == Direction::hostToDev ? 0 : 1; }

    void update(Direction d, Picos t);
    void driven(Direction d, Picos t);
    void nextNoise(Direction d, Picos after);
    unsigned copies(Direction d, std::uint8_t byte, Picos t);
    void tell(const FaultEvent& e);
    void schedule(Picos t, std::function<void()> fn);

    Clock& clock_;
    Link& link_;
    FarEndPort& farEnd_;
    FaultPlan plan_;
    std::array<Line, 2> lines_;
    std::array<FaultCounts, 2> counts_{};
    ReceiverCounts receivers_{};
    std::array<Wire, 2> marker_{Wire{"RX fault"}, Wire{"TX fault"}};
    std::vector<Listener> listeners_;
    std::uint64_t nextKey_ = 0;
    std::map<std::uint64_t, Clock::EventId> pending_;  // events not yet run
};

// Lists every fault, and what the instrument's receiver made of the line, in
// the transcript where it happens: its errors, the glitches it dropped, and
// each byte it took that is not the byte the far end sent at that start edge.
void transcribe(LinkFaults& faults, ReceiverEvents& uart, FaultTranscript& transcript);

}  // namespace emu
