// Device time at the core: the limits that bound a block (next event, next
// interrupting event, the run's end), and each peripheral access placed at the
// instruction that makes it, so that the clock stands at that instruction's
// cycle when the model sees the access (instruction costs: cpu_cycles.cpp).
#include "cpu.h"
#include "cpu_internal.h"

#include <algorithm>
#include <array>

namespace emu {

using namespace cpu_detail;

void Cpu::refreshLimit() {
    if (limitsValid_ && limitGeneration_ == clock_.generation()) {
        return;
    }
    // cycleAt is monotonic in time: the cycle of the earliest of several times
    // is the least of their cycles, so each kind of event is looked at apart.
    const std::uint64_t offChip = limitCycleOf(LimitSlot::offChip);
    const std::uint64_t visible = visibleLimitNow();
    limit_ = std::min(offChip, visible);
    visibleLimit_ = visible;
    interruptLimit_ = std::max(clock_.cycles(), visibleCycles_.loud);
    limitsValid_ = true;
    limitGeneration_ = clock_.generation();
}

// Between changes of what the processor can see (and of the run's end), the
// first cycles of the visible events and of the interrupting ones stand: only
// the processor's own cycle, which bounds them from below, moves on.
std::uint64_t Cpu::visibleLimitNow() {
    VisibleCycles& v = visibleCycles_;
    if (v.generation != clock_.visibleGeneration() || v.deadline != deadline_) {
        v.loud = std::min(limitCycleOf(LimitSlot::mayInterrupt), limitCycleOf(LimitSlot::deadline));
        v.visible = std::min(limitCycleOf(LimitSlot::registersOnly), v.loud);
        v.generation = clock_.visibleGeneration();
        v.deadline = deadline_;
    }
    return std::min(std::max(clock_.cycles(), v.visible), conditionCheck_);
}

// The first cycle whose time reaches the next event of one kind (or the run's
// end). That cycle depends on the time and the rate segment only, so it is
// kept per kind until either changes; the processor's own cycle bounds it
// from below, as in cycleAt.
std::uint64_t Cpu::limitCycleOf(LimitSlot slot) {
    std::optional<Picos> t;
    switch (slot) {
        case LimitSlot::mayInterrupt:
            t = clock_.nextEventTime(Clock::Effect::mayInterrupt);
            break;
        case LimitSlot::registersOnly:
            t = clock_.nextEventTime(Clock::Effect::registersOnly);
            break;
        case LimitSlot::offChip:
            t = clock_.nextEventTime(Clock::Effect::offChip);
            break;
        case LimitSlot::deadline:
            if (deadline_ != UINT64_MAX) {
                t = deadline_;
            }
            break;
    }
    if (!t) {
        return UINT64_MAX;
    }
    LimitCycle& c = limitCycles_[static_cast<std::size_t>(slot)];
    if (c.time != *t || c.rate != clock_.rateGeneration()) {
        c = LimitCycle{*t, clock_.rateGeneration(), clock_.cycleAt(*t)};
    }
    return std::max(clock_.cycles(), c.cycle);
}

void Cpu::runEvents() {
    if (clock_.runDue() != 0) {
        idle_.dirty = true;  // what the loop reads may have changed
    }
    if (done_ != nullptr && *done_ && (*done_)()) {
        conditionMet_ = true;
    }
    refreshLimit();
}

// Bus accesses the memory instruction at `index` makes: a word each for
// multiples and doublewords, one otherwise.
unsigned Cpu::accessesOf(const thumb::BlockInfo& block, unsigned index) {
    for (const auto& m : block.memory) {
        if (m.index == index) {
            const bool words =
                m.operand.form == thumb::MemOperand::Form::Multiple || m.operand.span > 4;
            return words ? std::max(1u, m.operand.span / 4) : 1u;
        }
    }
    return 1;
}

std::optional<unsigned> Cpu::placeAccess(std::uint32_t address) {
    std::array<std::uint32_t, 16> values{};
    unsigned valid = 0;
    auto reader = [&](unsigned r) {
        if ((valid & (1u << r)) == 0) {
            values[r] = reg(r == 13   ? UC_ARM_REG_SP
                            : r == 14 ? UC_ARM_REG_LR
                            : r == 15 ? UC_ARM_REG_PC
                                      : UC_ARM_REG_R0 + static_cast<int>(r));
            valid |= 1u << r;
        }
        return values[r];
    };
    for (const auto& m : current_->memory) {
        if (m.index < counted_) {
            continue;
        }
        // The instruction that made the last access makes another only for a
        // further word of its own (multiple, doubleword). Its operand is read from
        // registers later instructions may have changed, so it must not claim a
        // later instruction's access.
        if (lastPlaced_ && m.index == lastPlaced_->index &&
            (lastPlaced_->remaining == 0 || address <= lastPlaced_->address)) {
            continue;
        }
        if (thumb::operandRange(m.operand, reader).contains(address)) {
            return m.index;
        }
    }
    return std::nullopt;
}

void Cpu::beforeAccess(std::uint32_t address, unsigned, bool) {
    if (current_ != nullptr) {
        if (auto k = placeAccess(address)) {
            if (*k > counted_) {
                countInstructions(*current_, counted_, *k);
                counted_ = *k;
            }
            if (lastPlaced_ && lastPlaced_->index == *k) {
                lastPlaced_->address = address;
                --lastPlaced_->remaining;
            } else {
                lastPlaced_ = Placed{*k, address, accessesOf(*current_, *k) - 1};
            }
        } else {
            ++unplaced_;
        }
    }
    if (clock_.cycles() >= limit_) {
        runEvents();
    }
}

void Cpu::afterRead(std::uint32_t address, unsigned size, std::uint32_t value, bool timeVarying,
                    bool pure) {
    if (!pure) {
        idle_.impure = true;
    }
    if (timeVarying || idle_.reads.size() >= kMaxLoopReads) {
        idle_.dirty = true;
    } else {
        idle_.reads.push_back({address, value, size});
    }
    if (size == 0 || address % size != 0) {
        idle_.unrecordable = true;  // it may have been split into several reads
    }
    refreshLimit();  // the access may have scheduled or cancelled events
}

void Cpu::afterWrite(std::uint32_t, unsigned, std::uint32_t) {
    idle_.dirty = true;
    refreshLimit();
}

std::uint32_t Cpu::addressOfIndex(const thumb::BlockInfo& block, unsigned index) const {
    std::uint32_t at = block.address;
    for (unsigned k = 0; k < index && at < block.address + block.size; ++k) {
        std::uint16_t hw = 0;
        readMemory(at, &hw, 2);
        at += thumb::isWide(hw) ? 4 : 2;
    }
    return at;
}

unsigned Cpu::indexInBlock(const thumb::BlockInfo& block, std::uint32_t pc) const {
    unsigned index = 0;
    std::uint32_t at = block.address;
    while (at < pc && at < block.address + block.size) {
        std::uint16_t hw = 0;
        readMemory(at, &hw, 2);
        at += thumb::isWide(hw) ? 4 : 2;
        ++index;
    }
    return index;
}

void Cpu::countRestOfBlock() {
    if (current_ == nullptr) {
        return;
    }
    unsigned done = current_->count;
    if (cause_ == Cause::Synchronous || cause_ == Cause::Breakpoint) {
        done = indexInBlock(*current_, causePc_);
    } else if (cause_ == Cause::Cut) {
        done = armedIndex_;
    }
    countInstructions(*current_, counted_, done);
    current_ = nullptr;
}

}  // namespace emu
