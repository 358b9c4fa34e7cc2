// Device time at the core (timing.h): instruction costs, the limits that bound
// a block, and the placing of peripheral accesses.
#include "timing.h"

#include <algorithm>

namespace emu {

std::uint64_t Timing::blockCycles(const thumb::BlockInfo& block, std::uint64_t& cycles,
                                  std::uint64_t& cyclesAt, bool fpSave) const {
    const std::uint64_t save = fpSave && savesFpFrame(block, 0, block.count) ? kFpFrameCycles : 0;
    if (cyclesAt != waitStateChanges_) {
        cycles = cyclesOf(block, 0, block.count, fpSave) - save;
        cyclesAt = waitStateChanges_;
    }
    return cycles + save;
}

unsigned Timing::indexAfterCycles(const thumb::BlockInfo& block, std::uint64_t cycles,
                                  bool fpSave) const {
    unsigned index = 0;
    while (index < block.count && cyclesOf(block, 0, index, fpSave) < cycles) {
        ++index;
    }
    return index;
}

std::uint32_t Timing::addressOfIndex(const thumb::BlockInfo& block, unsigned index) const {
    std::uint32_t at = block.address;
    for (unsigned k = 0; k < index && at < block.address + block.size; ++k) {
        std::uint16_t hw = 0;
        engine_.read(at, &hw, 2);
        at += thumb::isWide(hw) ? 4 : 2;
    }
    return at;
}

unsigned Timing::indexInBlock(const thumb::BlockInfo& block, std::uint32_t pc) const {
    unsigned index = 0;
    std::uint32_t at = block.address;
    while (at < pc && at < block.address + block.size) {
        std::uint16_t hw = 0;
        engine_.read(at, &hw, 2);
        at += thumb::isWide(hw) ? 4 : 2;
        ++index;
    }
    return index;
}

// A word each for multiples and doublewords, one otherwise.
unsigned Timing::accessesOf(const thumb::BlockInfo& block, unsigned index) {
    for (const auto& m : block.memory) {
        if (m.index == index) {
            const bool words =
                m.operand.form == thumb::MemOperand::Form::Multiple || m.operand.span > 4;
            return words ? std::max(1u, m.operand.span / 4) : 1u;
        }
    }
    return 1;
}

std::optional<unsigned> Timing::placeAccess(const thumb::BlockInfo& block, unsigned counted,
                                            std::uint32_t address) const {
    std::array<std::uint32_t, 16> values{};
    unsigned valid = 0;
    auto reader = [&](unsigned r) {
        if ((valid & (1u << r)) == 0) {
            values[r] = engine_.reg(r == 13   ? UC_ARM_REG_SP
                                    : r == 14 ? UC_ARM_REG_LR
                                    : r == 15 ? UC_ARM_REG_PC
                                              : UC_ARM_REG_R0 + static_cast<int>(r));
            valid |= 1u << r;
        }
        return values[r];
    };
    for (const auto& m : block.memory) {
        if (m.index < counted) {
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

void Timing::refresh() {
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
std::uint64_t Timing::visibleLimitNow() {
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
std::uint64_t Timing::limitCycleOf(LimitSlot slot) {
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

}  // namespace emu
