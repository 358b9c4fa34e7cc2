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
    ++generation_;
    ++visibleGeneration_;
    ++rateChanges_;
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

std::uint64_t Clock::cycleAt(Picos t) const {
    if (running_) {
        return computeCycleAt(t);  // inside an event now() is the event's time
    }
    for (const CycleMemo& m : cycleMemo_) {
        if (m.time == t && m.rate == rateChanges_) {
            return std::max(cycles_, m.cycle);
        }
    }
    const std::uint64_t c = computeCycleAt(t);
    if (c > cycles_) {
        // t lies ahead: c is the first cycle of this segment whose time reaches it.
        cycleMemo_[cycleMemoNext_++ % cycleMemo_.size()] = CycleMemo{t, rateChanges_, c};
    }
    return c;
}

std::uint64_t Clock::computeCycleAt(Picos t) const {
    if (t <= timeOfCycles(cycles_)) {
        return cycles_;
    }
    return cycles_ + cyclesUntil(t);
}

Clock::EventId Clock::at(Picos t, Action fn, Effect effect) {
    return at(t, reserve(), std::move(fn), effect);
}

Clock::EventId Clock::at(Picos t, Place place, Action fn, Effect effect) {
    std::uint32_t slot = 0;
    if (!freeSlots_.empty()) {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        slot = static_cast<std::uint32_t>(actions_.size());
        actions_.emplace_back();
        slotIds_.push_back(0);
    }
    const EventId id = (place << kSlotBits) | slot;
    actions_[slot] = std::move(fn);
    slotIds_[slot] = id;
    Heap& heap = heapOf(effect);
    heap.push_back(Node{t, id});
    std::push_heap(heap.begin(), heap.end(), Later{});
    ++generation_;
    if (effect != Effect::offChip) {
        ++visibleGeneration_;
    }
    return id;
}

Clock::EventId Clock::afterCycles(std::uint64_t n, Action fn) {
    return at(timeOfCycles(cycles_ + n), std::move(fn));
}

void Clock::cancel(EventId id) {
    const EventId slot = id & kSlotMask;
    if (id == 0 || slot >= slotIds_.size() || slotIds_[slot] != id) {
        return;  // it ran or was cancelled before: gone
    }
    slotIds_[slot] = 0;
    actions_[slot] = nullptr;
    freeSlots_.push_back(static_cast<std::uint32_t>(slot));
    ++cancelled_;
    for (Heap& heap : heaps_) {
        dropCancelledTop(heap);
    }
    ++generation_;
    ++visibleGeneration_;
    // A cancelled event leaves its heap when it reaches the top, which one lying
    // behind a later live event (a timer's wrap, hours ahead) never does while
    // anything earlier is pending: sweep them out once they are half the queue,
    // so the queue stays as small as what is really pending.
    if (cancelled_ > 32 && 2 * cancelled_ > queued()) {
        for (Heap& heap : heaps_) {
            std::erase_if(heap, [this](const Node& n) { return !live(n); });
            std::make_heap(heap.begin(), heap.end(), Later{});
        }
        cancelled_ = 0;
    }
}

std::size_t Clock::queued() const {
    std::size_t n = 0;
    for (const Heap& heap : heaps_) {
        n += heap.size();
    }
    return n;
}

void Clock::dropCancelledTop(Heap& heap) {
    while (cancelled_ != 0 && !heap.empty() && !live(heap.front())) {
        --cancelled_;
        std::pop_heap(heap.begin(), heap.end(), Later{});
        heap.pop_back();
    }
}

Clock::Heap* Clock::earliest(bool withInvisible) {
    Heap* best = nullptr;
    for (std::size_t k = 0; k < kEffects; ++k) {
        Heap& heap = heaps_[k];
        if (heap.empty() || (!withInvisible && static_cast<Effect>(k) == Effect::offChip)) {
            continue;
        }
        if (best == nullptr || later(best->front(), heap.front())) {
            best = &heap;
        }
    }
    return best;
}

const Clock::Heap* Clock::earliestVisible() const {
    return const_cast<Clock*>(this)->earliest(false);
}

Clock::Popped Clock::pop(Heap& heap) {
    std::pop_heap(heap.begin(), heap.end(), Later{});
    const Node n = heap.back();
    heap.pop_back();
    const EventId slot = n.id & kSlotMask;
    Popped e{n.time, std::move(actions_[slot])};
    actions_[slot] = nullptr;
    slotIds_[slot] = 0;
    freeSlots_.push_back(static_cast<std::uint32_t>(slot));
    dropCancelledTop(heap);
    ++generation_;
    if (&heap != &heapOf(Effect::offChip)) {
        ++visibleGeneration_;
    }
    return e;
}

std::optional<Picos> Clock::nextEventTime() const {
    const Heap* h = const_cast<Clock*>(this)->earliest(true);
    return h != nullptr ? std::optional<Picos>(h->front().time) : std::nullopt;
}

std::optional<Picos> Clock::nextVisibleEventTime() const {
    const Heap* h = earliestVisible();
    return h != nullptr ? std::optional<Picos>(h->front().time) : std::nullopt;
}

std::optional<Picos> Clock::nextInterruptingEventTime() const {
    const Heap& heap = heapOf(Effect::mayInterrupt);
    return heap.empty() ? std::nullopt : std::optional<Picos>(heap.front().time);
}

std::size_t Clock::runDue() {
    std::size_t seen = 0;
    const Picos current = timeOfCycles(cycles_);
    const std::optional<Picos> outer = running_;
    for (Heap* heap = earliest(true); heap != nullptr && heap->front().time <= current;
         heap = earliest(true)) {
        const bool offChip = heap == &heapOf(Effect::offChip);
        Popped e = pop(*heap);
        running_ = e.time;
        e.fn();
        seen += offChip ? 0u : 1u;
    }
    running_ = outer;
    return seen;
}

std::optional<Picos> Clock::runInvisibleAhead(Picos bound) {
    Heap& heap = heapOf(Effect::offChip);
    if (heap.empty() || heap.front().time >= bound) {
        return std::nullopt;
    }
    if (const Heap* visible = earliestVisible();
        visible != nullptr && later(heap.front(), visible->front())) {
        return std::nullopt;
    }
    const std::optional<Picos> outer = running_;
    Popped e = pop(heap);
    running_ = e.time;
    e.fn();
    running_ = outer;
    return e.time;
}

}  // namespace emu
