// Device time at the core: what instructions cost in MCLK cycles, the limits
// that bound a block (the next event, the next event that may interrupt, the
// next one the processor can see, the run's end), and the placing of each
// peripheral access at the instruction that makes it, so that the clock stands
// at that instruction's cycle when the model sees the access.
//
// Cycles. An instruction costs one MCLK cycle, plus the wait states of its
// flash bank for each flash access it makes (thumb::BlockInfo::flashBefore),
// plus the deferred saving of a floating-point frame when it falls on it.
// Loads from flash through other registers, and the flash read buffers, are
// not counted. The same sums serve block runs, single steps and the placing of
// events inside a block, so all three agree to the cycle.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "clock.h"
#include "engine.h"
#include "thumb.h"

namespace emu {

class Timing {
  public:
    // What saving a floating-point frame costs (ExceptionUnit::kFpFrameCycles).
    static constexpr unsigned kFpFrameCycles = 17;

    Timing(Clock& clock, const Engine& engine) : clock_(clock), engine_(engine) {}
    Timing(const Timing&) = delete;
    Timing& operator=(const Timing&) = delete;

    // ---- wait states ----
    // The wait states the flash controller applies to a bank of main flash from
    // this instruction on.
    void setFlashWaitStates(unsigned bank, unsigned waits) {
        flashWaits_[bank % thumb::kFlashBanks] = waits;
        ++waitStateChanges_;
    }
    // Changes of the wait states so far: a cost worked out at one count holds
    // while it stands.
    std::uint64_t waitStateChanges() const { return waitStateChanges_; }
    // The wait states of one read at `address`.
    std::uint64_t flashReadCycles(std::uint32_t address) const {
        const auto bank = thumb::flashBank(address);
        return bank ? flashWaits_[*bank] : 0;
    }

    // ---- what instructions cost ----
    // A floating-point frame left to be saved (`fpSave`) is saved by the
    // block's first floating-point instruction, if it is among [from, to).
    static bool savesFpFrame(const thumb::BlockInfo& block, unsigned from, unsigned to) {
        return block.usesFp && block.firstFpIndex >= from && block.firstFpIndex < to;
    }
    // MCLK cycles of instructions [from, to) of a block, at the wait states in force.
    std::uint64_t cyclesOf(const thumb::BlockInfo& block, unsigned from, unsigned to,
                           bool fpSave) const {
        if (to <= from) {
            return 0;
        }
        std::uint64_t cycles = to - from;
        const auto& before = block.flashBefore;
        if (to < before.size()) {
            for (unsigned bank = 0; bank < thumb::kFlashBanks; ++bank) {
                cycles +=
                    std::uint64_t{flashWaits_[bank]} * (before[to][bank] - before[from][bank]);
            }
        }
        if (fpSave && savesFpFrame(block, from, to)) {
            cycles += kFpFrameCycles;
        }
        return cycles;
    }
    // cyclesOf the whole block; `cycles` keeps it, a frame's saving left out, as
    // of `cyclesAt` (a count of wait-state changes) until the wait states change.
    std::uint64_t blockCycles(const thumb::BlockInfo& block, std::uint64_t& cycles,
                              std::uint64_t& cyclesAt, bool fpSave) const;
    // The first instruction boundary of a block at least `cycles` after its start.
    unsigned indexAfterCycles(const thumb::BlockInfo& block, std::uint64_t cycles,
                              bool fpSave) const;
    // Where instruction `index` of a block starts, and which instruction `pc` is.
    std::uint32_t addressOfIndex(const thumb::BlockInfo& block, unsigned index) const;
    unsigned indexInBlock(const thumb::BlockInfo& block, std::uint32_t pc) const;

    // ---- placing accesses ----
    // The instruction of `block`, from `counted` on, that makes a peripheral
    // access at `address`, as its operands stand in the registers now.
    std::optional<unsigned> placeAccess(const thumb::BlockInfo& block, unsigned counted,
                                        std::uint32_t address) const;
    // The access at `address` was placed at instruction `index`.
    void placed(const thumb::BlockInfo& block, unsigned index, std::uint32_t address) {
        if (lastPlaced_ && lastPlaced_->index == index) {
            lastPlaced_->address = address;
            --lastPlaced_->remaining;
        } else {
            lastPlaced_ = Placed{index, address, accessesOf(block, index) - 1};
        }
    }
    // A new block: no access of it placed yet.
    void forgetPlaced() { lastPlaced_.reset(); }
    void countUnplaced() { ++unplaced_; }
    // Peripheral accesses that could not be placed at an instruction.
    std::uint64_t unplacedAccesses() const { return unplaced_; }

    // ---- limits, in the clock's cycle count ----
    // A run until device time `deadline` begins or ends.
    void beginRun(Picos deadline) {
        deadline_ = deadline;
        conditionCheck_ = UINT64_MAX;
        limitsValid_ = false;
    }
    void endRun() { beginRun(UINT64_MAX); }
    Picos deadline() const { return deadline_; }
    // An event run ahead of the processor made the run's condition true: the
    // limits stop the processor again once it reaches `cycle`.
    void checkConditionAt(std::uint64_t cycle) { conditionCheck_ = cycle; }

    // The next clock event or the run's end.
    std::uint64_t limit() const { return limit_; }
    // The same for the next event that may interrupt.
    std::uint64_t interruptLimit() const { return interruptLimit_; }
    // The same for the next event the processor can see.
    std::uint64_t visibleLimit() const { return visibleLimit_; }

    // The limits as the clock's queue stands (kept while its generation does).
    void refresh();
    void recompute() {
        limitsValid_ = false;
        refresh();
    }
    // Only the visible limit again, after events ahead of the processor ran.
    std::uint64_t refreshVisible() { return visibleLimit_ = visibleLimitNow(); }

  private:
    // Bus accesses the memory instruction at `index` makes.
    static unsigned accessesOf(const thumb::BlockInfo& block, unsigned index);
    enum class LimitSlot { mayInterrupt, registersOnly, offChip, deadline };
    std::uint64_t limitCycleOf(LimitSlot slot);
    // What refresh sets visibleLimit_ to.
    std::uint64_t visibleLimitNow();

    Clock& clock_;
    const Engine& engine_;
    std::array<unsigned, thumb::kFlashBanks> flashWaits_{};
    Picos deadline_ = UINT64_MAX;
    // An event run ahead of the processor made the run's condition true: the
    // condition is asked again once the processor reaches this cycle count.
    std::uint64_t conditionCheck_ = UINT64_MAX;
    // The limits hold until the queue changes (its generation) or the run's bounds do.
    bool limitsValid_ = false;
    std::uint64_t limitGeneration_ = 0;
    // The cycle each limit's time falls on, kept until the time or the rate changes.
    struct LimitCycle {
        Picos time = UINT64_MAX;
        std::uint64_t rate = UINT64_MAX;
        std::uint64_t cycle = 0;
    };
    std::array<LimitCycle, 4> limitCycles_{};
    // The least of the visible kinds' cycles and of the interrupting one's and
    // the deadline's, as of a visible generation and a deadline.
    struct VisibleCycles {
        std::uint64_t generation = UINT64_MAX;
        Picos deadline = 0;
        std::uint64_t visible = 0;
        std::uint64_t loud = 0;
    };
    VisibleCycles visibleCycles_;
    std::uint64_t unplaced_ = 0;

    // Last, next to the core's own: what the block hook and the access
    // observer read on every block and access.
    std::uint64_t waitStateChanges_ = 1;
    std::uint64_t limit_ = UINT64_MAX;
    std::uint64_t interruptLimit_ = UINT64_MAX;
    std::uint64_t visibleLimit_ = UINT64_MAX;
    struct Placed {
        unsigned index;         // instruction in the block
        std::uint32_t address;  // of its latest access
        unsigned remaining;     // accesses it has still to make
    };
    std::optional<Placed> lastPlaced_;  // the block's latest peripheral access
};

}  // namespace emu
