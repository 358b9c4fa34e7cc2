// The fault stage of the link: noise, holds and the far end's adapter.
#include "link_faults.h"

#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>

#include "duration.h"

namespace emu {

// Puts faults between what each end of a serial link drives and what the other end hears. A
// sender's edge reaches driven(), which tracks frames, and update() then recomputes the heard
// level from the driven level and the line's fault counters. Timed faults go through schedule():
// one event raises a counter and a second lowers it, each followed by update(). Byte faults are
// decided in copies(), which the far end's adapter calls for each byte in either direction.
// Parsers for fault options come first, and transcribe() at the end turns faults and receiver
// events into transcript lines.
const char* directionName(Direction d) {
    return d == Direction::hostToDev ? "host->dev" : "dev->host";
}

// Only these three exact spellings are accepted. On a bad one the plan keeps the directions it
// had, because the throw comes before any assignment.
void parseDirections(std::string_view text, FaultPlan& plan) {
    if (text == "both") {
        plan.hostToDev = plan.devToHost = true;
    } else if (text == "host->dev") {
        plan.hostToDev = true;
        plan.devToHost = false;
    } else if (text == "dev->host") {
        plan.hostToDev = false;
        plan.devToHost = true;
    } else {
        throw FaultError("bad fault direction '" + std::string(text) +
                         "': expected both, host->dev or dev->host");
    }
}

std::optional<FaultPlan::Hold> parseHold(std::string_view time, std::string_view event) {
    FaultPlan::Hold h;
    std::string_view rest;
    if (event.starts_with("break:")) {
        h.low = true;
        rest = event.substr(6);
    } else if (event.starts_with("unplug:")) {
        h.low = false;
        rest = event.substr(7);
    } else {
        // Neither the time nor the rest of the event has been parsed yet, so a caller can try the
        // pair as another kind of event without an error from here.
        return std::nullopt;
    }
    try {
        h.at = parseDuration(time);
        h.duration = parseDuration(rest);
    } catch (const ScriptError& e) {
        // Rethrown as FaultError with the whole event quoted, so callers of the fault options have
        // one exception type to catch.
        throw FaultError(std::string(e.what()) + " in '" + std::string(event) + "'");
    }
    // A zero hold would raise and lower its counter at the same instant. A zero start time is
    // accepted.
    if (h.duration == 0) {
        throw FaultError("bad event '" + std::string(event) + "': the duration must not be 0");
    }
    return h;
}

// Noise is given in microseconds and holds in seconds, to suit their lengths. Drop and dup carry a
// byte instead of a duration.
std::string describe(const FaultEvent& e) {
    const std::string dir = directionName(e.direction);
    char buf[96];
    switch (e.kind) {
        case FaultEvent::Kind::noise:
            std::snprintf(buf, sizeof buf, "noise %s: line inverted for %.3f us", dir.c_str(),
                          secondsFromPicos(e.duration) * 1e6);
            break;
        case FaultEvent::Kind::breakCondition:
            std::snprintf(buf, sizeof buf, "break %s: line held low for %.6f s", dir.c_str(),
                          secondsFromPicos(e.duration));
            break;
        case FaultEvent::Kind::unplug:
            std::snprintf(buf, sizeof buf, "unplug %s: line idle, nothing through for %.6f s",
                          dir.c_str(), secondsFromPicos(e.duration));
            break;
        case FaultEvent::Kind::drop:
            std::snprintf(buf, sizeof buf, "adapter drops %s byte 0x%02X", dir.c_str(), e.byte);
            break;
        case FaultEvent::Kind::dup:
            std::snprintf(buf, sizeof buf, "adapter doubles %s byte 0x%02X", dir.c_str(), e.byte);
            break;
    }
    return buf;
}

LinkFaults::LinkFaults(Clock& clock, Link& link, FarEndPort& farEnd, FaultPlan plan)
    : clock_(clock), link_(link), farEnd_(farEnd), plan_(std::move(plan)) {
    for (Direction d : {Direction::hostToDev, Direction::devToHost}) {
        Line& line = lines_[index(d)];
        // Separate streams, so that a fault in one direction or of one kind
        // leaves the draws of the others as they were.
        std::seed_seq noiseSeed{plan_.seed, std::uint64_t{1} + index(d)};
        // The second seed word is 1 or 2 for noise and 3 or 4 for byte draws, which keeps all four
        // streams apart under one plan seed.
        std::seed_seq byteSeed{plan_.seed, std::uint64_t{3} + index(d)};
        line.noiseRandom.seed(noiseSeed);
        line.byteRandom.seed(byteSeed);
    }
    link_.insertStage([this](Direction d, bool, Picos t) { driven(d, t); });
    farEnd.setAdapter(
        [this](std::uint8_t byte, Picos t) { return copies(Direction::hostToDev, byte, t); },
        [this](std::uint8_t byte, Picos t) { return copies(Direction::devToHost, byte, t); });
    farEnd.addReceiveListener([this](const FarEndPort::Received& r) {
        if (r.framingError) {
            ++receivers_.farFraming;
        }
    });
    for (Direction d : {Direction::hostToDev, Direction::devToHost}) {
        if (plan_.on(d)) {
            if (plan_.noise > 0) {
                // Noise starts no earlier than now, even when the plan's start time has already
                // passed.
                nextNoise(d, std::max(clock_.now(), plan_.from));
            }
            for (const auto& h : plan_.holds) {
                hold(d, h);
            }
        }
    }
}

// Pending events capture this object, so they are cancelled before it goes. With the stage and
// adapter hooks cleared, each line is set back to its sender's level; otherwise an inversion or
// hold in progress would stay on the wire.
LinkFaults::~LinkFaults() {
    for (auto& [key, id] : pending_) {
        clock_.cancel(id);
    }
    link_.insertStage({});
    farEnd_.setAdapter({}, {});
    for (Direction d : {Direction::hostToDev, Direction::devToHost}) {
        link_.line(d).set(link_.driven(d).level(), clock_.now());
    }
}

void LinkFaults::driven(Direction d, Picos t) {
    Line& line = lines_[index(d)];
    // A falling edge after the last frame's stop bit starts the next frame.
    if (!link_.driven(d).level() &&
        (!line.frameStart || t >= *line.frameStart + 19 * kBitTime / 2)) {
        line.frameStart = t;
        const std::uint64_t n = line.frames++;
        auto [first, last] = line.atFrame.equal_range(n);
        // The callbacks are moved out and their entries erased before any runs, so one that calls
        // atFrame() cannot disturb the iteration. One registered for a frame already begun never
        // runs, as the count only goes up.
        std::vector<std::function<void(Picos)>> due;
        for (auto it = first; it != last; ++it) {
            due.push_back(std::move(it->second));
        }
        line.atFrame.erase(first, last);
        for (auto& fn : due) {
            fn(t);
        }
    }
    update(d, t);
}

// Several callbacks may wait for the same frame; they run in the order they were added.
void LinkFaults::atFrame(Direction d, std::uint64_t frame, std::function<void(Picos)> fn) {
    lines_[index(d)].atFrame.emplace(frame, std::move(fn));
}

void LinkFaults::flipBit(Direction d, std::uint64_t frame, unsigned bit) {
    // The inversion covers exactly the chosen bit. With a bit time of 41,666,667 ps, bit 9 is
    // turned over from 375,000,003 ps after the start edge, for one bit time.
    atFrame(d, frame, [this, d, bit](Picos start) { invert(d, start + bit * kBitTime, kBitTime); });
}

void LinkFaults::schedule(Picos t, std::function<void()> fn) {
    const std::uint64_t key = nextKey_++;
    // Faults change only the wires; the receivers schedule what the processor sees.
    pending_[key] = clock_.at(
        t,
        [this, key, fn = std::move(fn)] {
            // The entry goes first, so that pending_ holds only events still to run and the
            // destructor cancels no finished one.
            pending_.erase(key);
            fn();
        },
        Clock::Effect::offChip);
}

// Counters, not flags, let faults overlap: the effect lasts until the last one ends, and two
// inversions at once still invert only once. The order sets the precedence: low overrides
// inversion, and idle overrides both. Pulses raise the marker without touching the level.
void LinkFaults::update(Direction d, Picos t) {
    const Line& line = lines_[index(d)];
    bool level = link_.driven(d).level();
    if (line.inverted > 0) {
        level = !level;
    }
    if (line.low > 0) {
        level = false;
    }
    if (line.idle > 0) {
        level = true;  // unplugged: the receiving end sees an idle line
    }
    link_.line(d).set(level, t);
    marker_[index(d)].set(line.inverted + line.low + line.idle + line.pulses > 0, t);
}

// Listeners run at once, in the order added. One must not add another from inside its call, since
// that could reallocate the vector being walked.
void LinkFaults::tell(const FaultEvent& e) {
    for (auto& fn : listeners_) {
        fn(e);
    }
}

// Nothing is counted or announced until the start time arrives. The line is updated before
// listeners are told, so they see it already inverted.
void LinkFaults::invert(Direction d, Picos start, Picos duration) {
    schedule(start, [this, d, start, duration] {
        ++lines_[index(d)].inverted;
        ++counts_[index(d)].noise;
        update(d, start);
        tell({FaultEvent::Kind::noise, d, start, duration});
        schedule(start + duration, [this, d, end = start + duration] {
            --lines_[index(d)].inverted;
            update(d, end);
        });
    });
}

void LinkFaults::nextNoise(Direction d, Picos after) {
    Line& line = lines_[index(d)];
    // Hits arrive at random at `noise` per bit time; only those that fall in a
    // frame count.
    std::exponential_distribution<double> gap(plan_.noise / static_cast<double>(kBitTime));
    const Picos t = after + static_cast<Picos>(std::llround(gap(line.noiseRandom)));
    schedule(t, [this, d, t] {
        // Bit errors strike the bits being sent: a hit on an idle line is none.
        const Line& l = lines_[index(d)];
        if (l.frameStart && t < *l.frameStart + 10 * kBitTime) {
            invert(d, t, kBitTime);
        }
        // The next hit is drawn whether or not this one struck a frame, so the hit times depend on
        // the seed and the starting time, not on the traffic.
        nextNoise(d, t);
    });
}

void LinkFaults::hold(Direction d, const FaultPlan::Hold& h) {
    // The hold is captured by value because the events run after the caller's reference may be
    // gone.
    schedule(h.at, [this, d, h] {
        Line& line = lines_[index(d)];
        ++(h.low ? line.low : line.idle);
        ++(h.low ? counts_[index(d)].breaks : counts_[index(d)].unplugs);
        update(d, h.at);
        tell({h.low ? FaultEvent::Kind::breakCondition : FaultEvent::Kind::unplug, d, h.at,
              h.duration});
        schedule(h.at + h.duration, [this, d, h] {
            Line& l = lines_[index(d)];
            --(h.low ? l.low : l.idle);
            update(d, h.at + h.duration);
        });
    });
}

void LinkFaults::dropByte(Direction d, std::uint64_t index) {
    // The class name is needed because the parameter hides the index() function. A later choice
    // for the same byte replaces an earlier one, and a byte already handled is not affected.
    lines_[LinkFaults::index(d)].chosen[index] = 0;
}

void LinkFaults::doubleByte(Direction d, std::uint64_t index) {
    lines_[LinkFaults::index(d)].chosen[index] = 2;
}

// Returns how many times the adapter passes the byte on: 0, 1 or 2. Every byte is numbered,
// including those outside the plan's direction or time, so that indexes given to dropByte() and
// doubleByte() hold.
unsigned LinkFaults::copies(Direction d, std::uint8_t byte, Picos t) {
    Line& line = lines_[index(d)];
    const std::uint64_t n = line.bytes++;
    unsigned copies = 1;
    if (auto it = line.chosen.find(n); it != line.chosen.end()) {
        copies = it->second;
        // A chosen byte is used once, overrides the plan and takes no random draw.
        line.chosen.erase(it);
    } else if (plan_.on(d) && plan_.drop + plan_.dup > 0 && t >= plan_.from) {
        const double u = std::uniform_real_distribution<double>(0.0, 1.0)(line.byteRandom);
        // One draw settles both outcomes. With drop 0.1 and dup 0.2, a draw of 0.05 loses the
        // byte, 0.25 doubles it and 0.5 passes it once.
        copies = u < plan_.drop ? 0u : u < plan_.drop + plan_.dup ? 2u : 1u;
    }
    if (copies == 1) {
        return 1;
    }
    ++(copies == 0 ? counts_[index(d)].dropped : counts_[index(d)].doubled);
    tell({copies == 0 ? FaultEvent::Kind::drop : FaultEvent::Kind::dup, d, t, 0, byte});
    // A byte fault has no length of its own, so the marker is held high for one bit time to make
    // it visible.
    ++line.pulses;
    update(d, t);
    schedule(t + kBitTime, [this, d, end = t + kBitTime] {
        --lines_[index(d)].pulses;
        update(d, end);
    });
    return copies;
}

void LinkFaults::watchInstrument(ReceiverEvents& uart) {
    uart.addReceiveErrorListener([this](const ReceiverEvents::ReceiveError& e) {
        switch (e.kind) {
            case ReceiverEvents::ReceiveError::Kind::framing:
            // Parity errors share the framing counter, so the summary does not tell them apart.
            case ReceiverEvents::ReceiveError::Kind::parity:
                ++receivers_.framing;
                break;
            case ReceiverEvents::ReceiveError::Kind::breakCondition:
                ++receivers_.breaks;
                break;
            case ReceiverEvents::ReceiveError::Kind::overrun:
                ++receivers_.overruns;
                break;
        }
    });
}

// Faults requested by direct calls, such as flipBit(), do not count by themselves; they show here
// only once a receiver reports trouble.
bool LinkFaults::active() const {
    const ReceiverCounts& r = receivers_;
    return plan_.any() || r.framing + r.breaks + r.overruns + r.farFraming > 0;
}

std::string LinkFaults::summary() const {
    std::string out = "link faults:";
    for (Direction d : {Direction::hostToDev, Direction::devToHost}) {
        const FaultCounts& c = counts(d);
        // Five counts of 20 digits and the 51 other characters make 151, which fits with the
        // terminator.
        char buf[160];
        std::snprintf(
            buf, sizeof buf, " %s noise %llu break %llu unplug %llu dropped %llu doubled %llu;",
            directionName(d), static_cast<unsigned long long>(c.noise),
            static_cast<unsigned long long>(c.breaks), static_cast<unsigned long long>(c.unplugs),
            static_cast<unsigned long long>(c.dropped), static_cast<unsigned long long>(c.doubled));
        out += buf;
    }
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  " instrument receiver framing %llu break %llu overrun %llu; far end framing "
                  "%llu",
                  static_cast<unsigned long long>(receivers_.framing),
                  static_cast<unsigned long long>(receivers_.breaks),
                  static_cast<unsigned long long>(receivers_.overruns),
                  static_cast<unsigned long long>(receivers_.farFraming));
    return out + buf;
}

namespace {

// The far end's latest frames, by start edge, to set against what the
// instrument's receiver took.
class SentFrames {
  public:
    void started(std::uint8_t byte, Picos start) {
        frames_.push_back({start, byte});
        if (frames_.size() > kKept) {
            frames_.pop_front();
        }
    }
    // The byte whose start bit began at `start`, give or take half a bit (the
    // receiver times a character from the very edge the far end drove).
    std::optional<std::uint8_t> at(Picos start) const {
        for (const Frame& f : frames_) {
            // The smaller time is taken from the larger, so the difference cannot go below zero
            // even if the type is unsigned.
            const Picos apart = f.start > start ? f.start - start : start - f.start;
            if (apart <= LinkFaults::kBitTime / 2) {
                return f.byte;
            }
        }
        return std::nullopt;
    }

  private:
    // Only recent frames are needed, as a delivery is looked up by its own start edge; the limit
    // keeps long runs from growing the queue.
    static constexpr std::size_t kKept = 8;
    struct Frame {
        Picos start;
        std::uint8_t byte;
    };
    std::deque<Frame> frames_;
};

}  // namespace

// The listeners keep a reference to the transcript, so it must outlive their last call.
void transcribe(LinkFaults& faults, ReceiverEvents& uart, FaultTranscript& transcript) {
    // Shared by the start and delivery listeners, which keep it alive after this function returns.
    auto sent = std::make_shared<SentFrames>();
    faults.farEnd().addStartListener(
        [sent](std::uint8_t byte, Picos start) { sent->started(byte, start); });
    uart.addDeliveryListener([sent, &transcript](const ReceiverEvents::Delivery& d) {
        if (d.erroneous) {
            return;  // its error has a line of its own
        }
        const auto byte = sent->at(d.start);
        // An empty optional differs from any byte, so a character with no matching start edge is
        // reported too. If 0x41 was sent and 0x43 taken, both values are passed on; equal bytes
        // write nothing.
        if (byte != d.byte) {
            transcript.taken(d.byte, byte, d.time);
        }
    });
    uart.addGlitchListener([&transcript](Picos t) { transcript.glitch(t); });
    faults.addListener(
        [&transcript](const FaultEvent& e) { transcript.note(describe(e), e.time); });
    uart.addReceiveErrorListener([&transcript](const ReceiverEvents::ReceiveError& e) {
        const char* what = e.kind == ReceiverEvents::ReceiveError::Kind::framing  ? "framing error"
                           : e.kind == ReceiverEvents::ReceiveError::Kind::parity ? "parity error"
                           : e.kind == ReceiverEvents::ReceiveError::Kind::breakCondition
                               ? "break"
                               : "overrun";
        char buf[96];
        // An overrun is worded apart because the byte it names was lost unread, so kept or
        // rejected does not apply.
        if (e.kind == ReceiverEvents::ReceiveError::Kind::overrun) {
            std::snprintf(buf, sizeof buf, "dev receiver: overrun, 0x%02X lost unread", e.byte);
        } else {
            std::snprintf(buf, sizeof buf, "dev receiver: %s, 0x%02X %s", what, e.byte,
                          e.kept ? "kept" : "rejected");
        }
        transcript.note(buf, e.time);
    });
}

}  // namespace emu
