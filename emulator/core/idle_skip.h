// The idle skip: a loop iteration that wrote nothing, saw no event and read the
// same as the one before it leaves the core where it found it, so the clock
// advances by whole iterations to the next event that may change what the loop
// reads. Events nothing in the core can see run ahead meanwhile.
//
// Loop heads are the targets of backward branches (block_cache.h). At a loop
// head the skip compares the whole register state with the state one
// iteration earlier. If an iteration wrote no memory (no store instruction, no
// peripheral write), took no exception, read no register whose value can
// change without a clock event, and either made only reads that change nothing
// in their models or read the same values as the iteration before it, then
// every further iteration is the same until the next clock event: the clock
// advances by whole iterations to the last loop head before it, exactly where
// plain execution would be, so the firmware observes nothing different.
//
// Records. A waiting iteration whose every load was one aligned peripheral
// read is kept, per head, with the registers it reads or writes, the status
// and special registers, and the values read. A later first visit to the head
// in that state, with the peripherals now showing those values, skips at once:
// that visit's iteration would be the recorded one, and so would every later
// one until an event the processor can see.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "block_cache.h"
#include "bus.h"
#include "clock.h"
#include "engine.h"
#include "exception_unit.h"
#include "idle_record.h"
#include "scs.h"
#include "thumb.h"
#include "timing.h"

namespace emu {

class IdleSkip {
  public:
    // The idle skip's bounds: blocks in one loop iteration, peripheral reads in it.
    static constexpr unsigned kMaxLoopBlocks = 8;
    static constexpr std::size_t kMaxLoopReads = 32;
    // Records kept per head.
    static constexpr std::size_t kMaxRecords = 32;

    // It counts the events it runs ahead of the processor and the skips a
    // record allowed in `eventsAhead` and `recordSkips`.
    IdleSkip(Clock& clock, const Engine& engine, Timing& timing, const SystemControl& scs,
             const ExceptionUnit& exceptions, std::uint64_t& eventsAhead,
             std::uint64_t& recordSkips)
        : clock_(clock),
          engine_(engine),
          timing_(timing),
          scs_(scs),
          exceptions_(exceptions),
          eventsAhead_(eventsAhead),
          recordSkips_(recordSkips) {}
    IdleSkip(const IdleSkip&) = delete;
    IdleSkip& operator=(const IdleSkip&) = delete;

    // Where records are checked against the peripherals (Bus::peek).
    void attachBus(Bus& bus) { bus_ = &bus; }
    void setRecords(bool on) { records_ = on; }
    // The run's condition, asked when an event run ahead may have made it true
    // (null outside a run).
    void setCondition(const std::function<bool()>* done) { done_ = done; }

    // Every block the processor is about to run (but the rerun of one cut short).
    void track(CachedBlock& block) {
        Tracker& t = t_;
        if (block.loopHead || (t.haveHead && static_cast<std::uint32_t>(block.key) == t.head)) {
            trackAtHead(*block.block);
        } else if (t.haveHead && ++t.blocksSinceHead > kMaxLoopBlocks) {
            leaveLoopHead();
        }
        if (!t.haveHead) {
            return;  // no iteration under way: a head's first visit clears all of this
        }
        if (block.writes) {
            t.dirty = true;
            t.wrote = true;
        }
        if (block.usesFp) {
            t.fpSeen = true;
        }
        t.regsWritten |= block.writesRegs;
        t.specialsWritten |= block.writesSpecial;
        t.regsRead |= block.readsRegs;
        t.loads += block.loads;
        t.unrecordable = t.unrecordable || !block.recordable;
    }
    // What the iteration under way saw: events the processor may see ran, a
    // peripheral read, a peripheral write.
    void eventsRan() { t_.dirty = true; }
    void afterRead(std::uint32_t address, unsigned size, std::uint32_t value, bool timeVarying,
                   bool pure) {
        if (!pure) {
            t_.impure = true;
        }
        if (timeVarying || t_.reads.size() >= kMaxLoopReads) {
            t_.dirty = true;
        } else {
            t_.reads.push_back({address, value, size});
        }
        if (size == 0 || address % size != 0) {
            t_.unrecordable = true;  // it may have been split into several reads
        }
    }
    void afterWrite() { t_.dirty = true; }
    // The core's state changed from outside an iteration: no head is followed.
    void forget();

    // The skip found nothing left that could wake the firmware.
    bool quiet() const { return quiet_; }
    void clearQuiet() { quiet_ = false; }
    // Idle time skipped, in cycles.
    std::uint64_t skippedCycles() const { return skipped_; }

  private:
    struct Tracker {
        bool haveHead = false;
        std::uint32_t head = 0;
        BlockEntry* headEntry = nullptr;
        bool revisited = false;  // the head has come up again since it was taken
        bool stateKnown = true;  // headState() holds the state at the last visit
        std::uint64_t headCycles = 0;
        bool dirty = true;
        bool wrote = false;   // the iteration stored or had side effects
        bool impure = false;  // it made a read that may change a model's state
        bool fpSeen = false;
        thumb::RegMask regsWritten = 0;
        thumb::SpecialMask specialsWritten = 0;
        unsigned blocksSinceHead = 0;
        // For a record of the iteration: the registers its blocks read, its
        // loads through registers, and whether anything rules a record out.
        thumb::RegMask regsRead = 0;
        unsigned loads = 0;
        bool unrecordable = false;
        bool recordWanted = false;  // the head's records did not match at this visit
        std::vector<IdleRead> reads, previousReads;
        bool previousClean = false;
        std::uint64_t previousPeriod = 0;
        // The state at the last visit and the one taken now, in place.
        std::array<IdleSnapshot, 2> states;
        unsigned headIndex = 0;
        IdleSnapshot& headState() { return states[headIndex]; }
        IdleSnapshot& spareState() { return states[headIndex ^ 1u]; }
        // What an iteration has seen, cleared as one starts at clock cycle `cycles`
        // (its reads are the caller's: kept for the next comparison or dropped).
        void clearIteration(std::uint64_t cycles) {
            headCycles = cycles;
            dirty = false;
            wrote = false;
            impure = false;
            fpSeen = false;
            regsWritten = 0;
            specialsWritten = 0;
            blocksSinceHead = 0;
            regsRead = 0;
            loads = 0;
            unrecordable = false;
        }
    };

    bool replayRecord(BlockEntry& entry);
    void keepRecord(BlockEntry& entry, std::uint64_t period);
    static bool sameRecordedState(const IdleSnapshot& now, const IdleSnapshot& recorded);
    [[gnu::noinline]] void trackAtHead(BlockEntry& entry);
    void startLoopHead(BlockEntry& entry);
    void onLoopHead(BlockEntry& entry);
    bool missAtHead(BlockEntry& entry);
    [[gnu::noinline]] void leaveLoopHead();
    void beginIteration(bool withState);
    // False when it does not skip: a pending exception comes first.
    bool skipIterations(std::uint64_t period);
    void snapshot(IdleSnapshot& into, bool withFp, thumb::RegMask regs,
                  thumb::SpecialMask specials) const;
    bool exceptionWaiting() const { return scs_.anyPending() && exceptions_.waiting(); }

    bool quiet_ = false;
    Tracker t_;
    Clock& clock_;
    const Engine& engine_;
    Timing& timing_;
    const SystemControl& scs_;
    const ExceptionUnit& exceptions_;
    std::uint64_t& eventsAhead_;
    std::uint64_t& recordSkips_;
    Bus* bus_ = nullptr;  // not owned: the board's
    bool records_ = true;
    const std::function<bool()>* done_ = nullptr;
    std::uint64_t skipped_ = 0;
};

}  // namespace emu
