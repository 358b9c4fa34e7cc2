// What the run loop needs to know about a block of Thumb code: how many
// instructions it holds, which of them touch memory and where, how many flash
// accesses each makes (the base of its wait-state cycles), whether any writes
// memory or uses the floating-point unit. Decoded once per translated block and
// cached by the CPU.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace emu::thumb {

// A 32-bit Thumb-2 encoding starts with 0b11101, 0b11110 or 0b11111.
constexpr bool isWide(std::uint16_t firstHalfword) {
    return (firstHalfword & 0xF800) >= 0xE800;
}

// Core registers r0-r14 as a bit mask (bit n: rn).
using RegMask = std::uint16_t;
inline constexpr RegMask kAllRegs = 0x7FFF;
// The registers the instruction starting with `hw1` (`hw2` its second half,
// if wide) may write; every register when the encoding is not known.
RegMask registersWritten(std::uint16_t hw1, std::uint16_t hw2);
// The registers the instruction may read (or only names); every register when
// the encoding is not known.
RegMask registersRead(std::uint16_t hw1, std::uint16_t hw2);
// CONTROL, PRIMASK, BASEPRI, FAULTMASK as a bit mask (bit 0: CONTROL).
using SpecialMask = std::uint8_t;
inline constexpr SpecialMask kControl = 1, kPrimask = 2, kBasepri = 4, kFaultmask = 8,
                             kAllSpecials = 15;
// The special registers the instruction may write: only MSR and CPS do.
SpecialMask specialsWritten(std::uint16_t hw1, std::uint16_t hw2);

// The memory operand of one load or store.
struct MemOperand {
    enum class Form : std::uint8_t {
        Offset,    // [Rn + imm] (or [Rn] when post-indexed)
        Register,  // [Rn + (Rm << shift)]
        Multiple,  // span bytes at Rn (ascending) or just below Rn (descending)
    };
    Form form = Form::Offset;
    bool store = false;
    bool descending = false;  // Multiple only
    std::uint8_t rn = 0;
    std::uint8_t rm = 0;
    std::uint8_t shift = 0;
    std::int32_t offset = 0;
    std::uint32_t span = 0;  // bytes touched
};

// Main flash: two banks of 128 KB from address 0, each with its own wait states.
inline constexpr std::uint32_t kFlashBankSize = 0x20000;
inline constexpr unsigned kFlashBanks = 2;
constexpr std::optional<unsigned> flashBank(std::uint32_t address) {
    if (address >= kFlashBanks * kFlashBankSize) {
        return std::nullopt;
    }
    return address / kFlashBankSize;
}

struct MemInstruction {
    unsigned index;         // position of the instruction in its block
    std::uint32_t address;  // of the instruction
    MemOperand operand;
};

struct BlockInfo {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    unsigned count = 0;         // instructions
    bool writesMemory = false;  // a store, push or exclusive of any kind
    bool usesFp = false;        // a floating-point (coprocessor 10/11) instruction
    bool sideEffects = false;   // supervisor call, breakpoint, sleep hint, undefined encoding...
    // The special registers its instructions may write (MSR, CPS).
    SpecialMask writesSpecial = 0;
    // The core registers its instructions may write, and those they may read.
    RegMask writesRegs = 0;
    RegMask readsRegs = 0;
    // Loads through registers of one to four bytes (each makes one access when
    // aligned), and whether it has any other load (multiple, doubleword,
    // floating point) or an instruction whose reads are not known.
    unsigned singleLoads = 0;
    bool otherLoads = false;
    std::uint32_t firstFpAddress = 0;    // of the first floating-point instruction, if any
    unsigned firstFpIndex = 0;           // its index in the block
    std::vector<MemInstruction> memory;  // loads and stores whose address depends on registers
    // Flash accesses of the instructions before index i, per bank: each
    // instruction fetched from flash is one, and a literal load from flash one
    // per word it reads (count + 1 entries, the first all zero).
    std::vector<std::array<std::uint16_t, kFlashBanks>> flashBefore;
    // Where the block's last instruction branches to, if it is a direct branch
    // (B, conditional or not); a target at or before the branch closes a loop.
    std::optional<std::uint32_t> branchTarget;
    // IT instructions: the index of each and how many instructions it makes
    // conditional. Unicorn runs an IT instruction and those as one step.
    struct ItBlock {
        unsigned index;
        unsigned conditional;
    };
    std::vector<ItBlock> itBlocks;
    // The first instruction boundary at or after `index` that is not inside an IT block.
    unsigned boundaryAtOrAfter(unsigned index) const {
        for (const ItBlock& it : itBlocks) {
            if (index > it.index && index <= it.index + it.conditional) {
                index = it.index + it.conditional + 1;
            }
        }
        return index;
    }
};

// Decodes `size` bytes of code at `address`.
BlockInfo decodeBlock(std::uint32_t address, const std::uint8_t* code, std::uint32_t size);

// Bytes [first, first + span) a memory instruction touches, given a reader of
// the registers as they stand when it executes.
struct AddressRange {
    std::uint32_t first;
    std::uint32_t span;
    bool contains(std::uint32_t a) const { return a - first < span; }
};
// `reg` is called with register numbers 0 to 15; a template, so that the run
// loop's register reader costs no allocation per access.
template <typename RegisterReader>
AddressRange operandRange(const MemOperand& op, RegisterReader&& reg) {
    const std::uint32_t base = reg(op.rn);
    switch (op.form) {
        case MemOperand::Form::Offset:
            return {base + static_cast<std::uint32_t>(op.offset), op.span};
        case MemOperand::Form::Register:
            return {base + (reg(op.rm) << op.shift), op.span};
        case MemOperand::Form::Multiple:
            return {op.descending ? base - op.span : base, op.span};
    }
    return {base, op.span};
}

}  // namespace emu::thumb
