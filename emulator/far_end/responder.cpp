// The built-in far end and the splitting of the instrument's output stream.
#include "far_end/responder.h"

#include <algorithm>

#include "protocol/link.h"

namespace emu {
namespace {

// This far end's own rules: the options for linkping's session stay off.
Responder::Policy::Options policyOptions(const Responder::Options& o) {
    Responder::Policy::Options p;
    p.silent = o.silent;
    p.retryAfter = o.retryAfter;
    return p;
}

}  // namespace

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
    : clock_(clock),
      port_(port),
      options_(options),
      policy_(policyOptions(options)),
      rng_(options.seed) {
    stream.onPing([this](std::uint8_t v, Picos t) {
        const auto outcome = policy_.ping(v);
        if (outcome.answer) {
            answer(*outcome.answer, t);
        }
        follow();
    });
    stream.onReport([this](const ReportLine& line) {
        policy_.line(static_cast<std::uint8_t>(line.digit), line.end);
        follow();
    });
    stream.onEcho([this](Picos) {
        policy_.echo();
        follow(Policy::Timer::Arm);
    });
    // Garbage is no sign of life: a lost "B" leaves the lines of a burst under way.
    // A "B" is watched from its hand-over: the adapter may lose it.
    port_.addHandOverListener([this](std::uint8_t byte, Picos t) {
        policy_.handedOver(byte, t);
        follow(Policy::Timer::Arm);
    });
    port_.addSentListener([this](std::uint8_t byte, Picos) { policy_.sent(byte); });
}

Responder::~Responder() {
    for (auto& [key, id] : scheduled_) {
        clock_.cancel(id);
    }
    for (Timer* timer : {&answerTimer_, &armTimer_}) {
        if (timer->event) {
            clock_.cancel(*timer->event);
        }
    }
}

void Responder::follow() {
    follow(Policy::Timer::Answer);
    follow(Policy::Timer::Arm);
}

void Responder::follow(Policy::Timer which) {
    Timer& timer = which == Policy::Timer::Answer ? answerTimer_ : armTimer_;
    const auto deadline = policy_.deadline(which);
    if (deadline.generation == timer.generation) {
        return;
    }
    timer.generation = deadline.generation;
    if (timer.event) {
        clock_.cancel(*timer.event);
        timer.event.reset();
    }
    if (deadline.at) {
        timer.event = clock_.at(
            *deadline.at, [this, which] { timedOut(which); }, Clock::Effect::offChip);
    }
}

void Responder::timedOut(Policy::Timer which) {
    (which == Policy::Timer::Answer ? answerTimer_ : armTimer_).event.reset();
    const Picos now = clock_.now();
    const auto action = policy_.tick(which, now);
    switch (action.kind) {
        case Policy::Action::Kind::None:
        case Policy::Action::Kind::CutLine:  // not one of this far end's options
            break;
        case Policy::Action::Kind::Send:
            port_.send(action.byte, now);
            break;
        case Policy::Action::Kind::Idle:
            for (auto& fn : idle_) {
                fn(now);
            }
            break;
    }
    // After the send, as the answer it makes is watched from then; a "B"'s own
    // watch began at its hand-over.
    follow(which);
    if (which == Policy::Timer::Arm && action.kind == Policy::Action::Kind::Send) {
        for (auto& fn : armResent_) {
            fn();
        }
    }
}

void Responder::expectPing(Picos by) {
    policy_.expectPing(by);
    follow(Policy::Timer::Answer);
}

void Responder::answer(std::uint8_t digit, Picos received) {
    Picos delay = options_.turnaround;
    if (options_.jitter > 0) {
        delay += std::uniform_int_distribution<Picos>(0, options_.jitter)(rng_);
    }
    // A ping recognised late (see InstrumentStream) is answered at once.
    const Picos when = std::max(received + delay, clock_.now());
    const std::uint64_t key = nextKey_++;
    // Quiet: the answer only starts a frame on the wire, at its own time.
    scheduled_[key] = clock_.at(
        when,
        [this, key, digit, when] {
            scheduled_.erase(key);
            port_.send(digit, when);
            policy_.answerSent(digit, when);
            follow(Policy::Timer::Answer);
        },
        Clock::Effect::offChip);
}

}  // namespace emu
