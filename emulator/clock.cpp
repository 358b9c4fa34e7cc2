// Virtual device time and the event queue.
#include "clock.h"

#include <algorithm>
#include <cmath>

namespace emu {

Clock::Clock(double mclkHz) : mclkHz_(mclkHz) {}

Picos Clock::timeOfCycles(std::uint64_t c) const {
    const double span = static_cast<double>(c - segmentCycles_) * 1e12 / mclkHz_;
    return segmentPicos_ + static_cast<Picos>(span);
}

Picos Clock::now() const {
    return running_ ? *running_ : timeOfCycles(cycles_);
}

void Clock::setMclkHz(double hz) {
    segmentPicos_ = now();
    segmentCycles_ = cycles_;
    mclkHz_ = hz;
}

void Clock::advanceTo(Picos t) {
    const Picos n = now();
    if (t <= n) {
        return;
    }
    cycles_ += cyclesUntil(t);
}

std::uint64_t Clock::cyclesUntil(Picos t) const {
    const Picos n = now();
    if (t <= n) {
        return 0;
    }
    // Smallest cycle count whose time reaches t.
    const double want = static_cast<double>(t - segmentPicos_) * mclkHz_ / 1e12;
    auto target = static_cast<std::uint64_t>(std::ceil(want)) + segmentCycles_;
    while (timeOfCycles(target) < t) {
        ++target;
    }
    while (target > cycles_ + 1 && timeOfCycles(target - 1) >= t) {
        --target;
    }
    return target > cycles_ ? target - cycles_ : 1;
}

Clock::EventId Clock::at(Picos t, Action fn, Effect effect) {
    const EventId id = nextId_++;
    heap_.push_back(Event{t, id, std::move(fn), effect});
    std::push_heap(heap_.begin(), heap_.end(), later);
    return id;
}

Clock::EventId Clock::afterCycles(std::uint64_t n, Action fn) {
    return at(timeOfCycles(cycles_ + n), std::move(fn));
}

void Clock::cancel(EventId id) {
    if (id == 0 || id >= nextId_) {
        return;
    }
    // Only an event still queued is marked; one that ran or was dropped is gone.
    const bool queued =
        std::any_of(heap_.begin(), heap_.end(), [id](const Event& e) { return e.id == id; });
    if (queued) {
        cancelled_.insert(id);
        dropCancelledTop();
    }
    // A cancelled event leaves the heap when it reaches the top, which one lying
    // behind a later live event (a timer's wrap, hours ahead) never does while
    // anything earlier is pending: sweep them out once they are half the heap,
    // so the queue stays as small as what is really pending.
    if (cancelled_.size() > 32 && 2 * cancelled_.size() > heap_.size()) {
        std::erase_if(heap_, [this](const Event& e) { return cancelled_.contains(e.id); });
        cancelled_.clear();
        std::make_heap(heap_.begin(), heap_.end(), later);
    }
}

void Clock::dropCancelledTop() {
    while (!heap_.empty() && !cancelled_.empty()) {
        auto it = cancelled_.find(heap_.front().id);
        if (it == cancelled_.end()) {
            return;
        }
        cancelled_.erase(it);
        std::pop_heap(heap_.begin(), heap_.end(), later);
        heap_.pop_back();
    }
}

std::optional<Picos> Clock::nextEventTime() const {
    if (heap_.empty()) {
        return std::nullopt;
    }
    return heap_.front().time;
}

std::optional<Picos> Clock::nextInterruptingEventTime() const {
    std::optional<Picos> next;
    for (const Event& e : heap_) {
        if (e.effect == Effect::mayInterrupt && (!next || e.time < *next) &&
            !cancelled_.contains(e.id)) {
            next = e.time;
        }
    }
    return next;
}

std::size_t Clock::runDue() {
    std::size_t seen = 0;
    const Picos current = timeOfCycles(cycles_);
    const std::optional<Picos> outer = running_;
    while (!heap_.empty() && heap_.front().time <= current) {
        std::pop_heap(heap_.begin(), heap_.end(), later);
        Event e = std::move(heap_.back());
        heap_.pop_back();
        running_ = e.time;
        e.fn();
        seen += e.effect == Effect::outsideOnly ? 0u : 1u;
        dropCancelledTop();
    }
    running_ = outer;
    return seen;
}

}  // namespace emu
