// The CPU's side of the remembered cuts of waiting loops (loop_cuts.h): when a
// cut can be kept, keeping it, and taking a kept one.
#include <unicorn/unicorn.h>

#include "cpu.h"

namespace emu {
namespace {

int ucRegister(unsigned r) {
    return r == 13   ? UC_ARM_REG_SP
           : r == 14 ? UC_ARM_REG_LR
           : r == 15 ? UC_ARM_REG_PC
                     : UC_ARM_REG_R0 + static_cast<int>(r);
}

}  // namespace

std::optional<LoopCuts::Key> Cpu::cutKey(std::uint32_t address, const thumb::BlockInfo& block,
                                         unsigned instructions) const {
    if (!idle_.steady || address != idle_.head || block.usesFp || block.sideEffects) {
        return std::nullopt;
    }
    std::uint32_t at = block.address;
    for (unsigned i = 0; i < instructions; ++i) {
        std::uint16_t hw = 0;
        readMemory(at, &hw, 2);
        if ((hw & 0xFF00) == 0xBF00 && (hw & 0xF) != 0) {
            return std::nullopt;  // an IT block: its state is not among the registers kept
        }
        at += thumb::isWide(hw) ? 4 : 2;
    }
    LoopCuts::Key key{address, instructions, snapshot(false).core, std::nullopt, 0};
    for (const auto& m : block.memory) {
        if (m.index >= instructions) {
            continue;
        }
        // Only a word read by the first instruction: its address rests on the
        // registers compared, and the architecture's memory regions below
        // 0x40000000 read the same until written.
        if (m.index != 0 || m.operand.store ||
            m.operand.form == thumb::MemOperand::Form::Multiple) {
            return std::nullopt;
        }
        const auto range =
            thumb::operandRange(m.operand, [this](unsigned r) { return reg(ucRegister(r)); });
        if (range.span > 4 || range.first >= 0x40000000u - 4 ||
            !readMemory(range.first, &key.word, range.span)) {
            return std::nullopt;
        }
        key.wordAddress = range.first;
    }
    return key;
}

void Cpu::rememberCut(bool reachedTheCut) {
    const LoopCuts::Key key = *cutting_;
    cutting_.reset();
    if (!reachedTheCut) {
        return;
    }
    LoopCuts::Outcome outcome{snapshot(false).core, reg(UC_ARM_REG_APSR_NZCV), pc()};
    // Kept only if the cut changed no more than what applyCut() restores.
    for (unsigned i = 16; i < outcome.after.size(); ++i) {
        if (outcome.after[i] != key.before[i]) {
            return;
        }
    }
    if (((outcome.after[15] ^ key.before[15]) & ~0xF0000000u) != 0) {
        return;
    }
    loopCuts_.remember(key, outcome);
}

void Cpu::applyCut() {
    const LoopCuts::Outcome& cut = *takeCut_;
    takeCut_ = nullptr;
    for (unsigned i = 0; i < 13; ++i) {
        uc_reg_write(uc_.get(), UC_ARM_REG_R0 + static_cast<int>(i), &cut.after[i]);
    }
    uc_reg_write(uc_.get(), UC_ARM_REG_SP, &cut.after[13]);
    uc_reg_write(uc_.get(), UC_ARM_REG_LR, &cut.after[14]);
    uc_reg_write(uc_.get(), UC_ARM_REG_APSR_NZCV, &cut.nzcv);
    uc_reg_write(uc_.get(), UC_ARM_REG_PC, &cut.pc);
    clock_.advanceCycles(takeCutLength_);
    instructions_ += takeCutLength_;
}

}  // namespace emu
