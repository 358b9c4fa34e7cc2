// The idle skip: a loop iteration that wrote nothing, saw no event and read the
// same as the one before it leaves the core where it found it, so the clock
// advances by whole iterations to the next event that may change what the loop
// reads. Events nothing in the core can see run ahead meanwhile.
#include "idle_skip.h"
#include "cpu_internal.h"

#include <algorithm>
#include <bit>

namespace emu {

using namespace cpu_detail;

void IdleSkip::snapshot(IdleSnapshot& s, bool withFp, thumb::RegMask regs,
                        thumb::SpecialMask specials) const {
    s.core.fill(0);
    s.withFp = withFp;
    s.regs = regs;
    s.specials = specials;
    // Bit i: core[i] is read. r0-r14 as the mask says, xPSR always, the special
    // registers after it as theirs says.
    constexpr std::uint32_t kGeneral = (1u << kXpsrIndex) - 1;
    constexpr std::uint32_t kSpecials = (1u << (kCoreRegCount - kXpsrIndex - 1)) - 1;
    std::uint32_t read = (regs & kGeneral) | 1u << kXpsrIndex |
                         (static_cast<std::uint32_t>(specials) & kSpecials) << (kXpsrIndex + 1);
    int ids[kCoreRegCount];
    void* vals[kCoreRegCount];
    int n = 0;
    for (; read != 0; read &= read - 1) {
        const auto i = static_cast<unsigned>(std::countr_zero(read));
        ids[n] = kCoreRegs[i];
        vals[n] = &s.core[i];
        ++n;
    }
    engine_.readRegs(ids, vals, n);
    if (withFp) {
        int fregs[33];
        void* fvals[33];
        for (unsigned i = 0; i < 32; ++i) {
            fregs[i] = fpReg(i);
            fvals[i] = &s.fp[i];
        }
        fregs[32] = UC_ARM_REG_FPSCR;
        fvals[32] = &s.fp[32];
        engine_.readRegs(fregs, fvals, 33);
    }
}

void IdleSkip::forget() {
    t_.haveHead = false;
    t_.headEntry = nullptr;
    t_.previousClean = false;
    t_.dirty = true;
    t_.reads.clear();
}

// Loop heads are the targets of backward branches. A head is followed until the
// loop is left (more blocks than a waiting loop has without coming back) or
// until another head comes up while the iteration under way has already been
// spoilt.

void IdleSkip::trackAtHead(BlockEntry& entry) {
    Tracker& t = t_;
    if (t.haveHead && entry.info.address == t.head) {
        onLoopHead(entry);
        return;
    }
    ++t.blocksSinceHead;
    if (t.haveHead && t.blocksSinceHead > kMaxLoopBlocks) {
        leaveLoopHead();
    }
    if (!t.haveHead || t.dirty) {
        startLoopHead(entry);
    }
}

void IdleSkip::startLoopHead(BlockEntry& entry) {
    if (entry.passOver > 0) {
        --entry.passOver;
        return;
    }
    Tracker& t = t_;
    leaveLoopHead();
    t.haveHead = true;
    t.head = entry.info.address;
    t.headEntry = &entry;
    t.revisited = false;
    t.previousClean = false;
    beginIteration(true);
    replayRecord(entry);
}

// A new iteration from the head: with the core's state taken now, or with it
// left for the next visit.
void IdleSkip::beginIteration(bool withState) {
    Tracker& t = t_;
    t.stateKnown = withState;
    if (withState) {
        const BlockEntry* e = t.headEntry;
        if (e != nullptr) {
            snapshot(t.headState(), false, e->compareRegs, e->compareSpecials);
        } else {
            snapshot(t.headState(), false, thumb::kAllRegs, thumb::kAllSpecials);
        }
    }
    t.clearIteration(clock_.cycles());
    t.reads.clear();
}

// An iteration that stored or changed the core's state: after two in a row the
// head is left alone for a while, doubling each time, up to 64 visits. Which
// iterations are compared never changes what a skip does, only how soon one
// comes.
bool IdleSkip::missAtHead(BlockEntry& entry) {
    if (entry.misses < 8) {
        ++entry.misses;
    }
    if (entry.misses < 2) {
        return false;
    }
    entry.passOver = static_cast<std::uint8_t>(1u << std::min(entry.misses - 2, 6));
    t_.haveHead = false;
    return true;
}

// A head given up before it came up again heads no loop worth following (an
// outer loop, a branch back that runs once): it counts as a miss too.
void IdleSkip::leaveLoopHead() {
    Tracker& t = t_;
    if (t.haveHead && !t.revisited && t.headEntry != nullptr) {
        missAtHead(*t.headEntry);
    }
    t.haveHead = false;
}

void IdleSkip::onLoopHead(BlockEntry& entry) {
    Tracker& t = t_;
    t.revisited = true;
    if (t.wrote && missAtHead(entry)) {
        return;
    }
    if (!t.stateKnown) {
        beginIteration(true);
        return;
    }
    if (t.dirty && !t.wrote) {
        // An event (or a read of a running counter) spoilt this iteration, and a
        // waiting loop mostly ends in the iteration after the event it waited
        // for: the state is taken at the next visit, if the loop is still there.
        t.previousClean = false;
        beginIteration(false);
        return;
    }
    if ((t.regsWritten & ~t.headState().regs) != 0 ||
        (t.specialsWritten & ~t.headState().specials) != 0) {
        // The iteration wrote registers not taken at the head: from now on they are.
        entry.compareRegs |= t.regsWritten;
        entry.compareSpecials |= t.specialsWritten;
        t.previousClean = false;
        beginIteration(true);
        return;
    }
    IdleSnapshot& now = t.spareState();
    snapshot(now, t.fpSeen, t.headState().regs, t.headState().specials);
    const std::uint64_t period = clock_.cycles() - t.headCycles;
    const bool clean = !t.dirty && now == t.headState();
    if (clean) {
        entry.misses = 0;
    } else if (!t.dirty && missAtHead(entry)) {
        return;
    }
    // An iteration that left everything as it found it, with reads that change
    // nothing, is every further iteration until an event: one is enough. A read
    // that may change a model's state needs a second iteration reading the same.
    const bool same = t.previousClean && period == t.previousPeriod && t.reads == t.previousReads;
    if (clean && !t.impure) {
        keepRecord(entry, period);
    }
    if (clean && (!t.impure || same)) {
        skipIterations(period);
    }
    t.previousClean = clean;
    t.previousPeriod = period;
    std::swap(t.previousReads, t.reads);
    t.reads.clear();
    t.headIndex ^= 1u;  // the state now is the head's from here on
    t.clearIteration(clock_.cycles());
}

// Records of waiting iterations. An iteration's course depends on the registers
// it reads or writes, the status and special registers, the wait states, and
// what its loads return: with every load a single aligned peripheral read (as
// many reads as loads through registers, and its literal loads from flash), no
// store, no floating point and no instruction of unknown reads, that is all of
// it. An iteration from the same state whose reads would return the same is
// the same iteration; with no event the processor can see before its reads,
// every one after it is too, so a record lets the skip start at the head's
// first visit instead of its second. The reads are looked at as they stand
// (Bus::peek: pure reads change nothing), with no event due before now.
bool IdleSkip::sameRecordedState(const IdleSnapshot& now, const IdleSnapshot& recorded) {
    for (unsigned i = 0; i < kCoreRegCount; ++i) {
        const bool compared = i >= kXpsrIndex || (recorded.regs & (1u << i)) != 0;
        if (compared && now.core[i] != recorded.core[i]) {
            return false;
        }
    }
    return true;
}

bool IdleSkip::replayRecord(BlockEntry& entry) {
    Tracker& t = t_;
    t.recordWanted = records_ && bus_ != nullptr && !engine_.anyBreakpoint();
    if (!t.recordWanted || entry.records.empty() || clock_.cycles() >= timing_.limit()) {
        return false;
    }
    IdleSnapshot now;
    snapshot(now, false, entry.recordRegs, thumb::kAllSpecials);
    for (auto r = entry.records.rbegin(); r != entry.records.rend(); ++r) {
        if (r->waitStates != timing_.waitStateChanges() || !sameRecordedState(now, r->state)) {
            continue;
        }
        const bool sameReads =
            std::all_of(r->reads.begin(), r->reads.end(), [&](const IdleRead& x) {
                std::uint32_t v = 0;
                return bus_->peek(x.address, x.size, v) && v == x.value;
            });
        if (!sameReads) {
            continue;
        }
        if (!skipIterations(r->period)) {
            return false;
        }
        ++recordSkips_;
        t.recordWanted = false;
        entry.misses = 0;
        t.revisited = true;
        t.clearIteration(clock_.cycles());
        t.reads.clear();
        return true;
    }
    return false;
}

void IdleSkip::keepRecord(BlockEntry& entry, std::uint64_t period) {
    Tracker& t = t_;
    // A period of 0 is a run stopped and resumed at the head, not an iteration.
    if (period == 0 || !t.recordWanted || t.unrecordable || t.fpSeen || t.loads != t.reads.size()) {
        return;
    }
    t.recordWanted = false;
    IdleRecord r;
    snapshot(r.state, false, static_cast<thumb::RegMask>(t.regsRead | t.regsWritten),
             thumb::kAllSpecials);
    r.reads = t.reads;
    r.period = period;
    r.waitStates = timing_.waitStateChanges();
    entry.recordRegs |= r.state.regs;
    if (entry.records.size() >= kMaxRecords) {
        entry.records.erase(entry.records.begin());
    }
    entry.records.push_back(std::move(r));
}

bool IdleSkip::skipIterations(std::uint64_t period) {
    // An exception the block before the head unmasked is taken at the head,
    // before any further iteration.
    if (period == 0 || exceptionWaiting()) {
        return false;
    }
    // Events nothing in the processor can see (line edges, the far end) run now,
    // at their own times, as long as they come before the next event it can see:
    // a loop that only waits cannot tell. One may make the run's condition true;
    // the run then stops where it would have stopped had the event run in turn,
    // at the first check after its cycle.
    //
    // Between two such events only the limit of the next visible event matters,
    // and the processor stands still: the next event's time is compared with
    // that limit in picoseconds (an event at time t falls before cycle v
    // exactly when t is at most the time of cycle v - 1), and the other limits
    // are worked out once at the end.
    bool more = timing_.visibleLimit() != UINT64_MAX && timing_.limit() < timing_.visibleLimit();
    bool ranAhead = false;
    // The times of the visible limit's cycle and of the one before it, kept
    // while that limit and the rate stand (most events ahead change neither).
    std::uint64_t timesOf = UINT64_MAX, timesRate = UINT64_MAX;
    Picos atLimit = 0, beforeLimit = 0;
    const auto limitTimes = [&] {
        const std::uint64_t visible = timing_.visibleLimit();
        if (timesOf != visible || timesRate != clock_.rateGeneration()) {
            timesOf = visible;
            timesRate = clock_.rateGeneration();
            atLimit = clock_.timeAtCycle(visible);
            beforeLimit = clock_.timeAtCycle(visible - 1);
        }
    };
    while (more) {
        limitTimes();
        const Picos bound = std::min(timing_.deadline(), atLimit);
        const std::optional<Picos> ran = clock_.runInvisibleAhead(bound);
        if (!ran) {
            break;
        }
        ranAhead = true;
        ++eventsAhead_;
        if (done_ != nullptr && *done_ && (*done_)()) {
            timing_.checkConditionAt(clock_.cycleAt(*ran));
        }
        const std::uint64_t visible = timing_.refreshVisible();
        const std::optional<Picos> next = clock_.nextEventTime();
        more = visible != UINT64_MAX && next && visible > clock_.cycles();
        if (more) {
            limitTimes();
            more = *next <= beforeLimit;
        }
    }
    if (ranAhead) {
        timing_.recompute();
    }
    const std::uint64_t limit = timing_.limit();
    if (limit == UINT64_MAX) {
        quiet_ = true;
        return true;
    }
    const std::uint64_t now = clock_.cycles();
    if (now >= limit) {
        return true;
    }
    // Land on the last loop head at or before the next event, as plain execution would.
    const std::uint64_t skip = (limit - now) / period * period;
    clock_.advanceCycles(skip);
    skipped_ += skip;
    return true;
}

}  // namespace emu
