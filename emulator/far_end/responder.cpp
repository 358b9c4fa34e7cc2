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
    stream.onPing([this](std::uint8_t v, Picos t) { answer(v, t); });
}

Responder::~Responder() {
    for (auto& [key, id] : scheduled_) {
        clock_.cancel(id);
    }
}

void Responder::answer(std::uint8_t v, Picos received) {
    ++pings_;
    if (options_.silent) {
        return;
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
        },
        Clock::Effect::outsideOnly);
}

}  // namespace emu
