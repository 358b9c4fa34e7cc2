// What instructions cost in MCLK cycles: one each, plus the wait states of
// every flash access they make, plus the deferred saving of a floating-point
// frame when it falls on them. The same sums serve block runs, single steps and
// the placing of events inside a block, so all three agree to the cycle.
#include "cpu.h"
#include "cpu_internal.h"

namespace emu {

using namespace cpu_detail;

namespace {

bool savesFpFrame(const thumb::BlockInfo& block, unsigned from, unsigned to) {
    return block.usesFp && block.firstFpIndex >= from && block.firstFpIndex < to;
}

}  // namespace

std::uint64_t Cpu::cyclesOf(const thumb::BlockInfo& block, unsigned from, unsigned to) const {
    if (to <= from) {
        return 0;
    }
    std::uint64_t cycles = to - from;
    const auto& before = block.flashBefore;
    if (to < before.size()) {
        for (unsigned bank = 0; bank < thumb::kFlashBanks; ++bank) {
            cycles += std::uint64_t{flashWaits_[bank]} * (before[to][bank] - before[from][bank]);
        }
    }
    if (exceptions_.fpSavePending() && savesFpFrame(block, from, to)) {
        cycles += ExceptionUnit::kFpFrameCycles;
    }
    return cycles;
}

std::uint64_t Cpu::blockCycles(BlockEntry& entry) const {
    const thumb::BlockInfo& block = entry.info;
    const std::uint64_t fpSave = exceptions_.fpSavePending() && savesFpFrame(block, 0, block.count)
                                     ? ExceptionUnit::kFpFrameCycles
                                     : 0;
    if (entry.cyclesAt != waitStateChanges_) {
        entry.cycles = cyclesOf(block, 0, block.count) - fpSave;
        entry.cyclesAt = waitStateChanges_;
    }
    return entry.cycles + fpSave;
}

void Cpu::countInstructions(const thumb::BlockInfo& block, unsigned from, unsigned to) {
    if (to <= from) {
        return;
    }
    countInstructions(block, from, to, cyclesOf(block, from, to));
}

void Cpu::countInstructions(const thumb::BlockInfo& block, unsigned from, unsigned to,
                            std::uint64_t cycles) {
    if (to <= from) {
        return;
    }
    std::uint64_t waits = cycles - (to - from);
    if (exceptions_.fpSavePending() && savesFpFrame(block, from, to)) {
        exceptions_.fpSaved();
        waits -= ExceptionUnit::kFpFrameCycles;
        stats_.exceptionCycles += ExceptionUnit::kFpFrameCycles;
    }
    stats_.waitCycles += waits;
    clock_.advanceCycles(cycles);
    instructions_ += to - from;
}

unsigned Cpu::indexAfterCycles(const thumb::BlockInfo& block, std::uint64_t cycles) const {
    unsigned index = 0;
    while (index < block.count && cyclesOf(block, 0, index) < cycles) {
        ++index;
    }
    return index;
}

std::uint64_t Cpu::flashReadCycles(std::uint32_t address) const {
    const auto bank = thumb::flashBank(address);
    return bank ? flashWaits_[*bank] : 0;
}

}  // namespace emu
