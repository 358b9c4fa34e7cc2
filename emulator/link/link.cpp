// The serial line: wires, UART framing and sampling, the far end's port.
#include "link.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace emu {

Link::Link() {
    txDriven.addListener([this](Picos t, bool level) {
        if (stage_) {
            stage_(Direction::devToHost, level, t);
        } else {
            tx.set(level, t);
        }
    });
    rxDriven.addListener([this](Picos t, bool level) {
        if (stage_) {
            stage_(Direction::hostToDev, level, t);
        } else {
            rx.set(level, t);
        }
    });
}

void Wire::set(bool level, Picos t) {
    if (level == level_) {
        return;
    }
    level_ = level;
    lastChange_ = t;
    for (auto& fn : listeners_) {
        fn(t, level);
    }
}

FrameTiming uniformTiming(const UartFormat& format, double bitsPerSecond) {
    FrameTiming timing{format, {}};
    const double bit = 1e12 / bitsPerSecond;
    for (unsigned k = 1; k <= format.frameBits(); ++k) {
        timing.bitEnds.push_back(static_cast<Picos>(std::llround(bit * k)));
    }
    return timing;
}

namespace {

// Line levels of a frame, bit by bit: start, data, parity, stop.
struct FrameLevels {
    std::array<bool, kMaxFrameBits> level{};
    std::size_t count = 0;
    void push(bool b) {
        if (count < level.size()) {
            level[count++] = b;
        }
    }
};

FrameLevels frameLevels(std::uint16_t data, const UartFormat& f) {
    FrameLevels levels;
    levels.push(false);
    unsigned ones = 0;
    for (unsigned i = 0; i < f.dataBits; ++i) {
        const unsigned bit = f.msbFirst ? f.dataBits - 1 - i : i;
        const bool one = ((data >> bit) & 1u) != 0;
        ones += one ? 1u : 0u;
        levels.push(one);
    }
    if (f.parity) {
        const bool odd = (ones & 1u) != 0;
        levels.push(f.evenParity ? odd : !odd);
    }
    for (unsigned i = 0; i < f.stopBits; ++i) {
        levels.push(true);
    }
    return levels;
}

}  // namespace

UartTransmitter::~UartTransmitter() {
    // The wire may already be gone: only drop the events.
    for (auto id : pending_) {
        clock_.cancel(id);
    }
}

void UartTransmitter::send(std::uint16_t data, const FrameTiming& timing,
                           std::function<void(Picos end)> done, std::optional<Picos> at,
                           std::optional<Clock::Effect> endEffect) {
    busy_ = true;
    const Picos start = std::max(at.value_or(clock_.now()), wire_.lastChange());
    start_ = start;
    const FrameLevels levels = frameLevels(data, timing.format);
    wire_.set(levels.level[0], start);
    // Only the edges need events: a bit equal to the one before leaves the line
    // alone. Each event names its edge by number, which keeps it small enough
    // to be held without an allocation.
    std::size_t edges = 0;
    for (std::size_t k = 1; k < levels.count; ++k) {
        if (levels.level[k] == levels.level[k - 1]) {
            continue;
        }
        edges_[edges] = {start + timing.bitEnds[k - 1], levels.level[k]};
        pending_.push_back(clock_.at(
            edges_[edges].first,
            [this, edge = edges] { wire_.set(edges_[edge].second, edges_[edge].first); },
            Clock::Effect::offChip));
        ++edges;
    }
    end_ = start + timing.bitEnds[levels.count - 1];
    done_ = std::move(done);
    pending_.push_back(clock_.at(
        end_, [this] { frameEnd(); }, endEffect.value_or(endEffect_)));
}

void UartTransmitter::frameEnd() {
    pending_.clear();
    busy_ = false;
    // The callback may start the next frame, which sets a new one.
    const auto done = std::move(done_);
    done_ = nullptr;
    if (done) {
        done(end_);
    }
}

void UartTransmitter::abort() {
    for (auto id : pending_) {
        clock_.cancel(id);
    }
    pending_.clear();
    done_ = nullptr;
    if (busy_) {
        wire_.set(true, clock_.now());
    }
    busy_ = false;
}

UartReceiver::UartReceiver(Clock& clock, Wire& wire, TimingSource timing, FrameHandler onFrame,
                           Seen seen)
    : clock_(clock),
      wire_(wire),
      seen_(seen),
      timing_(std::move(timing)),
      onFrame_(std::move(onFrame)) {
    wire_.addListener([this](Picos t, bool level) {
        if (!enabled_) {
            return;
        }
        if (hunting_) {
            if (!level) {
                startEdge(t);
            }
        } else if (level && t == frameStart_ && edges_.empty()) {
            // Back high at the instant it fell (two changes at one time, as when a
            // fault on the line ends where the sender's edge is): a pulse of no
            // width, which no sampling sees. The hunt goes on.
            cancelPending();
            setBusy(false, t);
            hunting_ = true;
        } else {
            edges_.push_back(t);
            if (startCheck_ && t < middleOf(0)) {
                pending_.push_back(clock_.at(
                    middleOf(0), *startCheck_, [this] { confirmStart(); }, Clock::Effect::offChip));
                startCheck_.reset();
            }
        }
    });
}

UartReceiver::~UartReceiver() {
    cancelPending();
    if (delivery_) {
        clock_.cancel(*delivery_);
    }
    for (const BusyChange& b : busyChanges_) {
        clock_.cancel(b.id);
    }
}

void UartReceiver::cancelPending() {
    for (auto id : pending_) {
        clock_.cancel(id);
    }
    pending_.clear();
    startCheck_.reset();
}

void UartReceiver::setBusy(bool busy, Picos t) {
    if (seen_ == Seen::byNobody) {
        busy_ = busy;
        return;
    }
    const std::uint64_t number = busyNumber_++;
    const Clock::EventId id = clock_.at(
        t,
        [this, busy, number] {
            busy_ = busy;
            std::erase_if(busyChanges_,
                          [number](const BusyChange& b) { return b.number == number; });
        },
        Clock::Effect::registersOnly);
    busyChanges_.push_back({number, id});
}

void UartReceiver::setEnabled(bool on) {
    if (on == enabled_) {
        return;
    }
    enabled_ = on;
    if (!on) {
        cancelPending();
        if (delivery_) {
            clock_.cancel(*delivery_);
            delivery_.reset();
        }
        for (const BusyChange& b : busyChanges_) {
            clock_.cancel(b.id);
        }
        busyChanges_.clear();
        busy_ = false;
    }
    hunting_ = true;
}

Picos UartReceiver::middleOf(unsigned bit) const {
    const Picos begin = bit == 0 ? 0 : frame_.bitEnds[bit - 1];
    return frameStart_ + (begin + frame_.bitEnds[bit]) / 2;
}

bool UartReceiver::levelAt(Picos t) const {
    // The frame began low; every recorded change toggles the line. A change at
    // the sampling instant itself comes after the sample.
    bool level = false;
    for (Picos e : edges_) {
        if (e >= t) {
            break;
        }
        level = !level;
    }
    return level;
}

void UartReceiver::startEdge(Picos t) {
    frame_ = timing_();
    if (frame_.bitEnds.size() != frame_.format.frameBits() || frame_.bitEnds.empty() ||
        frame_.bitEnds[0] == 0) {
        return;  // no usable clock: the module hears nothing
    }
    cancelPending();
    hunting_ = false;
    setBusy(true, t);
    frameStart_ = t;
    edges_.clear();
    // Two sample points decide what happens next: the start bit's middle (a
    // glitch resumes the hunt) and the last stop bit's middle (the hunt for the
    // next frame begins). Every other bit's middle level is read back from the
    // changes recorded in between. Neither changes a register by itself, except
    // that a frame delivered at the last stop bit's middle is delivered from
    // that sample point: it then takes the delivery's kind, since an event run
    // after its time (an off-chip one waits for the end of the block) cannot
    // place an interrupt at that time.
    startCheck_ = clock_.reserve();
    const auto last = static_cast<unsigned>(frame_.bitEnds.size() - 1);
    pending_.push_back(clock_.at(
        middleOf(last), [this] { finishFrame(); },
        deliverAtStopMiddle_ ? deliveryEffect() : Clock::Effect::offChip));
}

void UartReceiver::confirmStart() {
    if (levelAt(middleOf(0))) {  // a glitch, not a start bit
        cancelPending();
        setBusy(false, clock_.now());
        hunting_ = true;
        if (onGlitch_) {
            onGlitch_(clock_.now());
        }
    }
}

void UartReceiver::finishFrame() {
    const UartFormat& f = frame_.format;
    result_ = ReceivedFrame{};
    // The sample points come in time order: the changes before each are those
    // before the one before it and some more (levelAt, walked once).
    std::size_t before = 0;
    for (unsigned bit = 1; bit < frame_.bitEnds.size(); ++bit) {
        const Picos sample = middleOf(bit);
        while (before < edges_.size() && edges_[before] < sample) {
            ++before;
        }
        const bool level = (before & 1u) != 0;
        if (bit <= f.dataBits) {
            const unsigned i = bit - 1;
            const unsigned pos = f.msbFirst ? f.dataBits - 1 - i : i;
            if (level) {
                result_.data = static_cast<std::uint16_t>(result_.data | (1u << pos));
            }
        } else if (f.parity && bit == f.dataBits + 1) {
            unsigned ones =
                static_cast<unsigned>(std::popcount(static_cast<unsigned>(result_.data))) +
                (level ? 1u : 0u);
            result_.parityError = f.evenParity ? (ones & 1u) != 0 : (ones & 1u) == 0;
        } else if (!level) {
            result_.framingError = true;
        }
    }
    result_.breakCondition = result_.data == 0 && result_.framingError;
    // From here on a new start edge may begin the next frame; this one is
    // delivered at the end of its stop bit.
    pending_.clear();
    startCheck_.reset();
    hunting_ = true;
    edges_.clear();
    const Picos end = frameStart_ + frame_.bitEnds.back();
    const ReceivedFrame done{
        result_.data, result_.framingError, result_.parityError, result_.breakCondition,
        end,          frameStart_};
    delivery_ = clock_.at(
        deliverAtStopMiddle_ ? clock_.now() : end,
        [this, done] {
            delivery_.reset();
            if (hunting_) {
                busy_ = false;
            }
            if (enabled_) {
                onFrame_(done);
            }
        },
        deliveryEffect());
    if (!wire_.level() && !result_.breakCondition) {
        // The line is already low (a start bit that came early): the receiver
        // notices it at its next oversampling tick, a sixteenth of a bit on. After
        // a break it waits for the line to go idle, so one break is one character.
        const std::size_t last = frame_.bitEnds.size() - 1;
        const Picos bit = frame_.bitEnds[last] - (last > 0 ? frame_.bitEnds[last - 1] : 0);
        startEdge(clock_.now() + bit / 16);
    }
}

FarEndPort::FarEndPort(Clock& clock, Link& link)
    : clock_(clock),
      txTiming_(uniformTiming(UartFormat{}, kBitsPerSecond)),
      rxTiming_(txTiming_),
      tx_(clock, link.rxDriven, Clock::Effect::offChip),
      rx_(
          clock, link.tx,
          [this] {
              if (frameStart_) {
                  frameStart_();
              }
              return rxTiming_;
          },
          [this](const ReceivedFrame& f) {
              const Received r{static_cast<std::uint8_t>(f.data), f.time, f.framingError};
              const unsigned copies = incoming_ ? incoming_(r.byte, r.time) : 1u;
              for (unsigned k = 0; k < copies; ++k) {
                  for (auto& fn : receivers_) {
                      fn(r);
                  }
              }
          },
          UartReceiver::Seen::byNobody) {}

void FarEndPort::setClockError(double percent) {
    clockError_ = percent;
    retime();
}

void FarEndPort::setLine(double bitsPerSecond, const UartFormat& format) {
    rate_ = bitsPerSecond;
    format_ = format;
    retime();
}

void FarEndPort::retime() {
    const double clock = 1.0 + clockError_ / 100.0;
    txTiming_ = uniformTiming(format_, rate_ * clock);
    UartFormat heard = format_;
    heard.stopBits = 1;
    rxTiming_ = uniformTiming(heard, rate_ * clock);
}

void FarEndPort::setAdapter(Copies outgoing, Copies incoming) {
    outgoing_ = std::move(outgoing);
    incoming_ = std::move(incoming);
}

void FarEndPort::send(std::uint8_t byte, std::optional<Picos> at) {
    for (auto& fn : handOvers_) {
        fn(byte, at.value_or(clock_.now()));
    }
    const unsigned copies = outgoing_ ? outgoing_(byte, at.value_or(clock_.now())) : 1u;
    for (unsigned k = 0; k < copies; ++k) {
        queue(byte, at);
    }
}

void FarEndPort::queue(std::uint8_t byte, std::optional<Picos> at) {
    queue_.push_back(byte);
    if (!tx_.busy()) {
        startNext(at);
    }
}

void FarEndPort::send(std::string_view bytes, std::optional<Picos> at) {
    for (char c : bytes) {
        send(static_cast<std::uint8_t>(c), at);
    }
}

void FarEndPort::startNext(std::optional<Picos> at) {
    if (queue_.empty()) {
        return;
    }
    const std::uint8_t byte = queue_.front();
    queue_.pop_front();
    tx_.send(
        byte, txTiming_,
        [this, byte](Picos end) {
            for (auto& fn : senders_) {
                fn(byte, end);
            }
            startNext(end);
        },
        at);
    for (auto& fn : starters_) {
        fn(byte, tx_.frameStart());
    }
}

}  // namespace emu
