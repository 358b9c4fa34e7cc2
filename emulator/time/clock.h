// Virtual device time and the event queue that drives every model.
//
// Time is kept in picoseconds since reset so that events keep their place when
// the firmware changes the processor clock. The CPU advances the clock in MCLK
// cycles (one instruction, one cycle); the clock converts them to picoseconds at
// the MCLK rate in force, which the clock-system model sets.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace emu {

using Picos = std::uint64_t;

constexpr Picos kPicosPerSecond = 1'000'000'000'000ull;
constexpr Picos picosFromSeconds(double s) {
    return static_cast<Picos>(s * 1e12 + 0.5);
}
constexpr double secondsFromPicos(Picos p) {
    return static_cast<double>(p) / 1e12;
}

class Clock {
  public:
    using EventId = std::uint64_t;
    using Action = std::function<void()>;

    explicit Clock(double mclkHz = 3'000'000.0);

    // Device time now.
    Picos now() const;
    // MCLK cycles executed since reset.
    std::uint64_t cycles() const { return cycles_; }
    double mclkHz() const { return mclkHz_; }

    // The MCLK rate changes from this moment on; time already passed keeps its length.
    void setMclkHz(double hz);

    // The CPU has executed n more cycles.
    void advanceCycles(std::uint64_t n) { cycles_ += n; }
    // Skips idle time: advances to time t (cycles counted at the current rate). Never goes back.
    void advanceTo(Picos t);

    // What an event may change, which tells the CPU how exactly it must place it:
    // one that may raise an interrupt runs between exactly the two instructions
    // its time falls between; one that only changes registers may wait for the
    // end of the block (reads still see it at their own cycle); one off the chip
    // (a level on a wire, the far end's receiver) changes nothing the processor
    // can see and does not even disturb a busy-wait loop. Every event runs at its own time:
    // now() answers the event's time while it runs.
    enum class Effect { mayInterrupt, registersOnly, offChip };

    // Schedules fn at device time t (or now, if t has passed). Events at the same
    // time run in the order they were scheduled.
    EventId at(Picos t, Action fn, Effect effect = Effect::mayInterrupt);
    // An event that may never be needed keeps the place among events at its
    // time that it would have had if scheduled now: reserve() takes that place,
    // and at(t, place, ...) schedules it later, still in that place.
    using Place = std::uint64_t;
    Place reserve() { return nextNumber_++; }
    EventId at(Picos t, Place place, Action fn, Effect effect);
    EventId after(Picos delay, Action fn) { return at(now() + delay, std::move(fn)); }
    EventId afterCycles(std::uint64_t n, Action fn);
    void cancel(EventId id);
    // Entries the queue holds, cancelled ones not yet dropped included.
    std::size_t queued() const;

    // Time of the earliest pending event, of the earliest the processor can see
    // (registers or an interrupt), and of the earliest that may interrupt.
    std::optional<Picos> nextEventTime() const;
    std::optional<Picos> nextVisibleEventTime() const;
    std::optional<Picos> nextInterruptingEventTime() const;
    // Time of the earliest pending event of one kind.
    std::optional<Picos> nextEventTime(Effect effect) const {
        const Heap& heap = heapOf(effect);
        return heap.empty() ? std::nullopt : std::optional<Picos>(heap.front().time);
    }
    // Changes whenever the MCLK rate does: a cycleAt answer for a time ahead
    // holds until then (bounded from below by cycles()).
    std::uint64_t rateGeneration() const { return rateChanges_; }
    // MCLK cycles from now until time t (at least 1 when t is in the future, 0 if it has passed).
    std::uint64_t cyclesUntil(Picos t) const;
    // The first MCLK cycle count whose time reaches t, at the rate in force; for a
    // t in the future the same as cycles() + cyclesUntil(t).
    std::uint64_t cycleAt(Picos t) const;
    // Device time at MCLK cycle count c, at the rate in force.
    Picos timeAtCycle(std::uint64_t c) const { return timeOfCycles(c); }
    // Runs every event due at or before now, including those that running events schedule.
    // Returns the number of events run that the processor can see.
    std::size_t runDue();
    // Runs the earliest pending event now if it changes nothing the processor can
    // see and comes before every event that does and before time `bound`. It runs
    // at its own time although the processor has not got there yet: a processor
    // that only waits observes nothing of it. Returns its time, if one ran.
    std::optional<Picos> runInvisibleAhead(Picos bound);
    // Changes whenever the queue or the rate changes, so that a caller can keep
    // limits derived from them until then.
    std::uint64_t generation() const { return generation_; }
    // The same for what the processor can see: the events that change registers
    // or may interrupt, and the rate.
    std::uint64_t visibleGeneration() const { return visibleGeneration_; }

  private:
    Picos timeOfCycles(std::uint64_t c) const;
    std::uint64_t computeCycleAt(Picos t) const;

    double mclkHz_;
    std::uint64_t cycles_ = 0;
    // Rate segment: picoseconds and cycles at the last rate change.
    Picos segmentPicos_ = 0;
    std::uint64_t segmentCycles_ = 0;

    // An event's id is its scheduling number above the number of the slot that
    // holds its action: ids grow in scheduling order, and a slot is found from
    // an id without a search. That leaves 40 bits for the scheduling number:
    // the link at its full rate schedules fewer than 35,000 events per device
    // second, so they last some 8,700 device hours, against the 500 a run may take.
    static constexpr unsigned kSlotBits = 24;
    static constexpr EventId kSlotMask = (EventId{1} << kSlotBits) - 1;
    // What a heap holds: small, so that sifting moves little.
    struct Node {
        Picos time;
        EventId id;
    };
    // Earliest (time, id) first, so equal times keep scheduling order.
    static bool later(const Node& a, const Node& b) {
        return a.time != b.time ? a.time > b.time : a.id > b.id;
    }
    // The same as a type, so that the heap algorithms inline it.
    struct Later {
        bool operator()(const Node& a, const Node& b) const { return later(a, b); }
    };
    using Heap = std::vector<Node>;
    static constexpr std::size_t kEffects = 3;
    Heap& heapOf(Effect e) { return heaps_[static_cast<std::size_t>(e)]; }
    const Heap& heapOf(Effect e) const { return heaps_[static_cast<std::size_t>(e)]; }
    // A node whose slot no longer holds its id was cancelled.
    bool live(const Node& n) const { return slotIds_[n.id & kSlotMask] == n.id; }
    void dropCancelledTop(Heap& heap);
    // The heap whose top is the earliest pending event of the given kinds, if any.
    Heap* earliest(bool withInvisible);
    const Heap* earliestVisible() const;
    struct Popped {
        Picos time;
        Action fn;
    };
    Popped pop(Heap& heap);

    // The time of the event being run, which may lie a few cycles behind the CPU.
    std::optional<Picos> running_;
    EventId nextNumber_ = 1;
    // One binary heap per effect: a few dozen events at most, scheduled and run by
    // the hundred thousand per device second, so no node allocations; the next
    // event of each kind is at a top. Taken together they run in (time, id) order.
    std::array<Heap, kEffects> heaps_;
    // The actions, by slot, with the id each slot holds (0: free) and the free slots.
    std::vector<Action> actions_;
    std::vector<EventId> slotIds_;
    std::vector<std::uint32_t> freeSlots_;
    // Cancelled events still in a heap; they are dropped when they reach the top.
    std::size_t cancelled_ = 0;
    std::uint64_t generation_ = 0;
    std::uint64_t visibleGeneration_ = 0;
    // The run loop asks cycleAt for the same few times (the next events, the
    // deadline) again and again. The first cycle whose time reaches t depends on
    // the rate segment only, not on where the processor stands (which merely
    // bounds the answer from below): the latest answers hold until the rate
    // changes.
    struct CycleMemo {
        Picos time = 0;
        std::uint64_t rate = UINT64_MAX;
        std::uint64_t cycle = 0;
    };
    mutable std::array<CycleMemo, 8> cycleMemo_{};
    mutable unsigned cycleMemoNext_ = 0;
    std::uint64_t rateChanges_ = 0;
};

}  // namespace emu
