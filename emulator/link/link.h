// The serial line between the board and its far end: one Wire per direction
// (a level over device time, idle high), a UART transmitter and receiver that
// work on a Wire with whatever bit timing their owner computes, and the far
// end's own UART port at 24,000 bit/s 8N1.
//
// Both ends frame and sample bytes from their own timing, so an instrument whose
// clock or divisor is wrong really produces framing errors and wrong bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"

namespace emu {

// One direction of the line. Idle (mark) is high.
class Wire {
  public:
    using Listener = std::function<void(Picos t, bool level)>;

    explicit Wire(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    bool level() const { return level_; }
    // Time of the last level change (0 if it never changed).
    Picos lastChange() const { return lastChange_; }

    // Drives the line to `level` at device time t; listeners hear only real changes.
    void set(bool level, Picos t);
    // Called on every change, in the order listeners were added.
    void addListener(Listener fn) { listeners_.push_back(std::move(fn)); }

  private:
    std::string name_;
    bool level_ = true;
    Picos lastChange_ = 0;
    std::vector<Listener> listeners_;
};

// The two directions of the link.
enum class Direction { hostToDev, devToHost };

// The two wires of the link, named from the instrument's side. Each direction
// has what its sender drives and the line its receiver hears; the line follows
// the sender at once unless a stage (fault injection) sits between them.
struct Link {
    using Stage = std::function<void(Direction, bool level, Picos t)>;

    Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    Wire tx{"TX"};               // instrument transmit (P3.3) -> far end, as the far end hears it
    Wire rx{"RX"};               // far end -> instrument receive (P3.2), as the instrument hears it
    Wire txDriven{"TX driven"};  // what P3.3 puts out
    Wire rxDriven{"RX driven"};  // what the far end puts out

    Wire& driven(Direction d) { return d == Direction::devToHost ? txDriven : rxDriven; }
    Wire& line(Direction d) { return d == Direction::devToHost ? tx : rx; }
    // From now on `stage` hears every level a sender drives and sets the lines.
    void insertStage(Stage stage) { stage_ = std::move(stage); }

  private:
    Stage stage_;
};

// Character format of a frame.
struct UartFormat {
    unsigned dataBits = 8;  // 7 or 8
    bool msbFirst = false;
    bool parity = false;  // a parity bit follows the data
    bool evenParity = false;
    unsigned stopBits = 1;  // 1 or 2

    unsigned frameBits() const { return 1 + dataBits + (parity ? 1u : 0u) + stopBits; }
    bool operator==(const UartFormat&) const = default;
};

// The most bits a frame has: start, 8 data, parity, 2 stop.
inline constexpr std::size_t kMaxFrameBits = 12;

// Per-bit offsets of one frame, held in place: frames are timed and sampled by
// the thousand per device second, and none of it needs the heap.
class BitEnds {
  public:
    void push_back(Picos p) {
        if (n_ < v_.size()) {
            v_[n_++] = p;
        }
    }
    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    Picos operator[](std::size_t k) const { return v_[k]; }
    Picos back() const { return v_[n_ - 1]; }
    const Picos* begin() const { return v_.data(); }
    const Picos* end() const { return v_.data() + n_; }

  private:
    std::array<Picos, kMaxFrameBits> v_{};
    std::size_t n_ = 0;
};

// Timing of one frame: bitEnds[k] is the offset from the start bit's falling
// edge to the end of bit k (k = 0 is the start bit); one entry per frame bit.
struct FrameTiming {
    UartFormat format;
    BitEnds bitEnds;
};

// Evenly spaced bits at `bitsPerSecond` (each edge rounded to the picosecond, no drift).
FrameTiming uniformTiming(const UartFormat& format, double bitsPerSecond);

// Drives frames onto a wire. One frame at a time.
class UartTransmitter {
  public:
    // `endEffect` says what the end of a frame may change (nothing the processor
    // sees, for the far end's transmitter); the line's edges change nothing it sees.
    UartTransmitter(Clock& clock, Wire& wire, Clock::Effect endEffect = Clock::Effect::mayInterrupt)
        : clock_(clock), wire_(wire), endEffect_(endEffect) {}
    ~UartTransmitter();
    UartTransmitter(const UartTransmitter&) = delete;
    UartTransmitter& operator=(const UartTransmitter&) = delete;

    bool busy() const { return busy_; }
    // The start edge of the frame sent last.
    Picos frameStart() const { return start_; }
    // Starts a frame at `start` (default: now; never before now): start bit, data,
    // optional parity, stop bits, as `timing` says. `done` runs at the end of the
    // last stop bit. Must not be busy. `endEffect` overrides what the transmitter
    // says by default of this frame's end event.
    void send(std::uint16_t data, const FrameTiming& timing, std::function<void(Picos end)> done,
              std::optional<Picos> start = std::nullopt,
              std::optional<Clock::Effect> endEffect = std::nullopt);
    // Stops at once (module reset): the line returns to idle, `done` is not called.
    void abort();

  private:
    void frameEnd();

    Clock& clock_;
    Wire& wire_;
    Clock::Effect endEffect_;
    bool busy_ = false;
    std::vector<Clock::EventId> pending_;
    // The frame on the wire: its edges (time, level after) and what runs at its end.
    std::array<std::pair<Picos, bool>, kMaxFrameBits> edges_{};
    Picos start_ = 0;
    Picos end_ = 0;
    std::function<void(Picos end)> done_;
};

// A frame as a receiver sampled it.
struct ReceivedFrame {
    std::uint16_t data = 0;
    bool framingError = false;  // a stop bit sampled low
    bool parityError = false;
    bool breakCondition = false;  // data, parity and stop all low
    Picos time = 0;               // end of the last stop bit
    Picos start = 0;              // the start edge the frame was timed from
};

// Samples frames from a wire: a falling edge while idle starts a frame, the start
// bit is confirmed at its middle (a glitch is ignored), every further bit is
// sampled at its middle (read back from the line's recorded changes at the
// middle of the last stop bit), and the frame is delivered at the end of its
// last stop bit.
// The next start edge is looked for from the middle of the last stop bit on.
class UartReceiver {
  public:
    using TimingSource = std::function<FrameTiming()>;  // asked at each start edge
    using FrameHandler = std::function<void(const ReceivedFrame&)>;

    // Who can see the receiver. The far end's receiver is seen by nobody on the
    // board: none of its events disturbs the processor. A module's receiver shows
    // its busy flag in a register and raises its flag on delivery: its busy flag
    // changes in events of their own (which change registers only), its sample
    // points change nothing the processor sees, and each delivery may interrupt
    // (so a last sample point that delivers, at the stop bit's middle, may too).
    enum class Seen { byNobody, byProcessor };

    UartReceiver(Clock& clock, Wire& wire, TimingSource timing, FrameHandler onFrame,
                 Seen seen = Seen::byProcessor);
    ~UartReceiver();
    UartReceiver(const UartReceiver&) = delete;
    UartReceiver& operator=(const UartReceiver&) = delete;

    // A disabled receiver ignores the wire and drops a frame under way.
    void setEnabled(bool on);
    bool enabled() const { return enabled_; }
    // True from a start edge until the frame has been delivered.
    bool busy() const { return busy_; }
    // Delivers a frame at the middle of its last stop bit, where it is sampled,
    // rather than at the end of that bit.
    void setDeliverAtStopMiddle(bool on) { deliverAtStopMiddle_ = on; }
    // Called at the middle of a start bit whenever the line is back high there:
    // the receiver took a glitch for a start edge and drops it.
    void setGlitchHandler(std::function<void(Picos t)> fn) { onGlitch_ = std::move(fn); }

  private:
    void startEdge(Picos t);
    void confirmStart();
    void finishFrame();
    void cancelPending();
    // The busy flag changes at time t: at once for a receiver nobody sees,
    // otherwise in an event of its own at t.
    void setBusy(bool busy, Picos t);
    Clock::Effect deliveryEffect() const {
        return seen_ == Seen::byNobody ? Clock::Effect::offChip : Clock::Effect::mayInterrupt;
    }
    // Middle of frame bit `bit` (0 = start bit), in device time.
    Picos middleOf(unsigned bit) const;
    // The line's level just before t, from the changes since the start edge.
    bool levelAt(Picos t) const;

    Clock& clock_;
    Wire& wire_;
    Seen seen_;
    TimingSource timing_;
    FrameHandler onFrame_;
    std::function<void(Picos t)> onGlitch_;
    bool enabled_ = true;
    bool busy_ = false;
    bool deliverAtStopMiddle_ = false;
    bool hunting_ = true;  // looking for a start edge
    Picos frameStart_ = 0;
    FrameTiming frame_;
    ReceivedFrame result_;
    std::vector<Picos> edges_;  // line changes since the start edge, in time order
    std::vector<Clock::EventId> pending_;
    // The start bit's check matters only when the line changes before its
    // middle: it is scheduled then, in the place it took at the start edge.
    std::optional<Clock::Place> startCheck_;
    std::optional<Clock::EventId> delivery_;
    // Busy-flag changes still to run, each with its own number so that it can
    // drop itself from the list when it runs.
    struct BusyChange {
        std::uint64_t number;
        Clock::EventId id;
    };
    std::vector<BusyChange> busyChanges_;
    std::uint64_t busyNumber_ = 0;
};

// The far end's UART on the other side of the link: 24,000 bit/s 8N1 unless
// setLine() gives it the settings of a host (the pty's), and exactly that rate
// unless its clock is set off. It drives link.rxDriven and receives on link.tx.
class FarEndPort {
  public:
    static constexpr double kBitsPerSecond = 24000.0;

    struct Received {
        std::uint8_t byte;
        Picos time;         // end of the byte's stop bit
        bool framingError;  // a bad stop bit: the instrument's timing is off
    };
    using ReceiveListener = std::function<void(const Received&)>;
    // A byte the far end has finished sending (time = end of its stop bit).
    using SentListener = std::function<void(std::uint8_t byte, Picos time)>;
    // A byte the far end starts to send (time = its start bit's falling edge).
    using StartListener = std::function<void(std::uint8_t byte, Picos start)>;

    FarEndPort(Clock& clock, Link& link);

    // Queues bytes; they go out back to back in order. `at` is the device time the
    // sender meant (an event's own time), so answers keep exact timing.
    void send(std::uint8_t byte, std::optional<Picos> at = std::nullopt);
    void send(std::string_view bytes, std::optional<Picos> at = std::nullopt);
    // Bytes queued or on the wire.
    std::size_t pending() const { return queue_.size() + (tx_.busy() ? 1u : 0u); }
    // The far end's clock runs `percent` fast (negative: slow), for its
    // transmitter and its receiver alike; bytes already on the wire keep theirs.
    void setClockError(double percent);
    double clockError() const { return clockError_; }
    // The line as the far end's owner set it: bytes go out and are sampled at
    // `bitsPerSecond` (before the clock error), in `format`. A frame already on
    // the wire, or being sampled, keeps the timing it began with. The receiver
    // checks the first stop bit only, as a PC's UART does.
    void setLine(double bitsPerSecond, const UartFormat& format);
    // Runs at each start edge from the instrument, before the frame's timing is
    // taken: an owner that follows settings made elsewhere brings them in here.
    void setFrameStartHook(std::function<void()> hook) { frameStart_ = std::move(hook); }

    // What a misbehaving adapter does to each byte: how many copies of a byte
    // handed to send() go on the wire, and how many of a byte received reach
    // the listeners (0 drops it, 2 doubles it). Without one, exactly one.
    using Copies = std::function<unsigned(std::uint8_t byte, Picos t)>;
    void setAdapter(Copies outgoing, Copies incoming);

    void addReceiveListener(ReceiveListener fn) { receivers_.push_back(std::move(fn)); }
    void addSentListener(SentListener fn) { senders_.push_back(std::move(fn)); }
    void addStartListener(StartListener fn) { starters_.push_back(std::move(fn)); }
    // A byte handed to send(), at the time meant, before the adapter may lose or double it.
    void addHandOverListener(SentListener fn) { handOvers_.push_back(std::move(fn)); }

  private:
    void startNext(std::optional<Picos> at);
    void queue(std::uint8_t byte, std::optional<Picos> at);
    void retime();

    Clock& clock_;
    double rate_ = kBitsPerSecond;
    UartFormat format_;
    FrameTiming txTiming_;
    FrameTiming rxTiming_;
    std::function<void()> frameStart_;
    double clockError_ = 0.0;
    Copies outgoing_, incoming_;
    UartTransmitter tx_;
    UartReceiver rx_;
    std::deque<std::uint8_t> queue_;
    std::vector<ReceiveListener> receivers_;
    std::vector<SentListener> handOvers_;
    std::vector<SentListener> senders_;
    std::vector<StartListener> starters_;
};

}  // namespace emu
