// Thumb and Thumb-2 decoding, as far as the run loop needs it: instruction
// lengths, the memory operands of loads and stores, and the instructions that
// write memory or use the floating-point unit.
#include "thumb.h"

#include <bit>

namespace emu::thumb {
namespace {

using Form = MemOperand::Form;

// What one instruction contributes to its block. narrow() and wide() fill it from the encoding
// alone, and decodeBlock() folds it into the BlockInfo's totals, memory list and flash counts. A
// load relative to the program counter sets literalOffset instead of mem, because its address is
// known without reading a register.
struct Decoded {
    std::optional<MemOperand> mem;
    // A PC-relative load: the offset from Align(PC, 4) (PC = the instruction + 4)
    // and the words it reads.
    std::optional<std::int32_t> literalOffset;
    unsigned literalWords = 1;
    bool writes = false;
    bool fp = false;
    bool sideEffects = false;
};

MemOperand offsetOperand(unsigned rn, std::int32_t offset, std::uint32_t span, bool store) {
    MemOperand m;
    m.form = Form::Offset;
    m.rn = static_cast<std::uint8_t>(rn);
    m.offset = offset;
    m.span = span;
    m.store = store;
    return m;
}

MemOperand registerOperand(unsigned rn, unsigned rm, unsigned shift, std::uint32_t span,
                           bool store) {
    MemOperand m;
    m.form = Form::Register;
    m.rn = static_cast<std::uint8_t>(rn);
    m.rm = static_cast<std::uint8_t>(rm);
    m.shift = static_cast<std::uint8_t>(shift);
    m.span = span;
    m.store = store;
    return m;
}

MemOperand multipleOperand(unsigned rn, std::uint32_t span, bool descending, bool store) {
    MemOperand m;
    m.form = Form::Multiple;
    m.rn = static_cast<std::uint8_t>(rn);
    m.span = span;
    m.descending = descending;
    m.store = store;
    return m;
}

Decoded narrow(std::uint16_t hw) {
    Decoded d;
    if ((hw & 0xF800) == 0x4800) {
        // The field counts words: 0x4802 loads from 8 bytes past the aligned base that
        // decodeBlock() works out.
        d.literalOffset = static_cast<std::int32_t>((hw & 0xFF) * 4);
        return d;  // literal load from the code region
    }
    if ((hw & 0xF000) == 0x5000) {
        // Bytes per access by opcode; the first three are STR, STRH and STRB and the rest are
        // loads, hence op < 3 below.
        static constexpr std::uint32_t spans[8] = {4, 2, 1, 1, 4, 2, 1, 2};
        const unsigned op = (hw >> 9) & 7;
        d.mem = registerOperand((hw >> 3) & 7, (hw >> 6) & 7, 0, spans[op], op < 3);
    } else if ((hw & 0xE000) == 0x6000) {
        const bool byte = (hw & 0x1000) != 0;
        // The immediate is scaled by the access size: a field of 3 means offset 3 for a byte but
        // 12 for a word.
        const unsigned imm = (hw >> 6) & 31;
        d.mem = offsetOperand((hw >> 3) & 7, static_cast<std::int32_t>(byte ? imm : imm * 4),
                              byte ? 1 : 4, (hw & 0x0800) == 0);
    } else if ((hw & 0xF000) == 0x8000) {
        d.mem = offsetOperand((hw >> 3) & 7, static_cast<std::int32_t>(((hw >> 6) & 31) * 2), 2,
                              (hw & 0x0800) == 0);
    } else if ((hw & 0xF000) == 0x9000) {
        d.mem =
            offsetOperand(13, static_cast<std::int32_t>((hw & 0xFF) * 4), 4, (hw & 0x0800) == 0);
    } else if ((hw & 0xFE00) == 0xB400) {
        // Nine bits are counted because bit 8 adds LR to the eight low registers: 0xB510 pushes r4
        // and LR, 8 bytes just below SP.
        d.mem =
            multipleOperand(13, 4u * static_cast<unsigned>(std::popcount(hw & 0x1FFu)), true, true);
    } else if ((hw & 0xFE00) == 0xBC00) {
        d.mem = multipleOperand(13, 4u * static_cast<unsigned>(std::popcount(hw & 0x1FFu)), false,
                                false);
    } else if ((hw & 0xF000) == 0xC000) {
        d.mem =
            multipleOperand((hw >> 8) & 7, 4u * static_cast<unsigned>(std::popcount(hw & 0xFFu)),
                            false, (hw & 0x0800) == 0);
    } else if ((hw & 0xFF00) == 0xDF00 || (hw & 0xFF00) == 0xBE00 || (hw & 0xFF00) == 0xDE00) {
        d.sideEffects = true;  // SVC, BKPT, UDF
    } else if (hw == 0xBF10 || hw == 0xBF20 || hw == 0xBF30 || hw == 0xBF40) {
        d.sideEffects = true;  // YIELD, WFE, WFI, SEV
    }
    if (d.mem && d.mem->store) {
        d.writes = true;
    }
    return d;
}

void coprocessor(std::uint16_t hw1, std::uint16_t hw2, Decoded& d) {
    const unsigned coproc = (hw2 >> 8) & 0xF;
    if (coproc != 10 && coproc != 11) {
        d.sideEffects = true;  // no such coprocessor: a usage fault
        return;
    }
    d.fp = true;
    if ((hw1 & 0x0E00) != 0x0C00) {
        return;  // data processing and register transfers
    }
    const bool p = (hw1 & 0x0100) != 0, u = (hw1 & 0x0080) != 0, w = (hw1 & 0x0020) != 0;
    const bool load = (hw1 & 0x0010) != 0;
    const unsigned rn = hw1 & 0xF;
    const unsigned imm8 = hw2 & 0xFF;
    if (!p && !u && !w) {
        return;  // two-register moves
    }
    if (rn == 15) {
        if (p && !w && load) {
            const auto off = static_cast<std::int32_t>(imm8 * 4);
            d.literalOffset = u ? off : -off;
            d.literalWords = coproc == 11 ? 2 : 1;
        }
        return;  // literal
    }
    // P without W is VLDR or VSTR, one value of 4 or 8 bytes. What remains transfers a register
    // list whose length imm8 gives in words, so an imm8 of 4 spans 16 bytes.
    if (p && !w) {
        const auto off = static_cast<std::int32_t>(imm8 * 4);
        d.mem = offsetOperand(rn, u ? off : -off, coproc == 11 ? 8 : 4, !load);
    } else {
        d.mem = multipleOperand(rn, imm8 * 4, !u, !load);
    }
    d.writes = !load;
}

// Load and store dual, exclusives and table branches.
void dualOrExclusive(std::uint16_t hw1, std::uint16_t hw2, Decoded& d) {
    const unsigned rn = hw1 & 0xF;
    const bool load = (hw1 & 0x10) != 0;
    if ((hw1 & 0x0120) != 0) {  // LDRD, STRD
        const auto off = static_cast<std::int32_t>((hw2 & 0xFF) * 4);
        const bool pre = (hw1 & 0x0100) != 0, up = (hw1 & 0x0080) != 0;
        if (rn != 15) {
            // The post-indexed form accesses memory at the unmodified base, so its offset is 0;
            // the immediate only changes Rn afterwards.
            d.mem = offsetOperand(rn, pre ? (up ? off : -off) : 0, 8, !load);
        } else if (load) {
            d.literalOffset = up ? off : -off;
            d.literalWords = 2;
        }
        d.writes = !load;
        return;
    }
    // Exclusives and table branches: the monitor state is hidden, so such code is
    // never taken for an idle loop.
    d.sideEffects = true;
    d.writes = !load;
    if ((hw1 & 0x0180) == 0 && rn != 15) {
        d.mem = offsetOperand(rn, static_cast<std::int32_t>((hw2 & 0xFF) * 4), 4, !load);
    } else if ((hw2 & 0x00E0) == 0 && load && rn != 15) {
        // TBH has halfword entries, so its index is doubled: with Rm = 3 it reads 2 bytes at Rn +
        // 6, where TBB reads 1 byte at Rn + 3.
        const bool half = (hw2 & 0x10) != 0;
        d.mem = registerOperand(rn, hw2 & 0xF, half ? 1 : 0, half ? 2 : 1, false);
    } else if (rn != 15) {
        d.mem = offsetOperand(rn, 0, 4, !load);
    }
}

Decoded wide(std::uint16_t hw1, std::uint16_t hw2) {
    Decoded d;
    if ((hw1 & 0xEC00) == 0xEC00) {
        coprocessor(hw1, hw2, d);
        return d;
    }
    const unsigned rn = hw1 & 0xF;
    if ((hw1 & 0xFE40) == 0xE800) {
        const unsigned op = (hw1 >> 7) & 3;
        if (op == 1 || op == 2) {
            const bool store = (hw1 & 0x10) == 0;
            // Each list bit is one word, so r4 to r7 span 16 bytes; op 2 is the decrement-before
            // form, which ends just below Rn.
            d.mem =
                multipleOperand(rn, 4u * static_cast<unsigned>(std::popcount(hw2)), op == 2, store);
            d.writes = store;
        } else {
            d.sideEffects = true;
        }
        return d;
    }
    if ((hw1 & 0xFE40) == 0xE840) {
        dualOrExclusive(hw1, hw2, d);
        return d;
    }
    if ((hw1 & 0xFE00) == 0xF800) {
        const bool load = (hw1 & 0x10) != 0;
        const unsigned size = (hw1 >> 5) & 3;
        const unsigned rt = hw2 >> 12;
        if (size == 3 || (!load && (hw1 & 0x0100) != 0)) {
            d.sideEffects = true;
            return d;
        }
        // A byte or halfword load into the program counter encodes a hint, whereas a word load
        // there is a real access and goes on.
        if (load && rt == 15 && size != 2) {
            return d;  // preload hints
        }
        if (rn == 15) {
            if (load) {
                const auto imm = static_cast<std::int32_t>(hw2 & 0xFFF);
                d.literalOffset = (hw1 & 0x0080) != 0 ? imm : -imm;
            }
            return d;  // literal
        }
        const std::uint32_t span = 1u << size;
        // Bit 7 selects a plain 12-bit offset. Otherwise bit 11 of hw2 marks an 8-bit offset with
        // pre- or post-indexing, and zeros in bits 6 to 11 mark the register form.
        if ((hw1 & 0x0080) != 0) {
            d.mem = offsetOperand(rn, static_cast<std::int32_t>(hw2 & 0xFFF), span, !load);
        } else if ((hw2 & 0x0800) != 0) {
            const auto imm = static_cast<std::int32_t>(hw2 & 0xFF);
            const bool pre = (hw2 & 0x0400) != 0, up = (hw2 & 0x0200) != 0;
            d.mem = offsetOperand(rn, pre ? (up ? imm : -imm) : 0, span, !load);
        } else if ((hw2 & 0x0FC0) == 0) {
            d.mem = registerOperand(rn, hw2 & 0xF, (hw2 >> 4) & 3, span, !load);
        } else {
            d.sideEffects = true;
            return d;
        }
        d.writes = !load;
        return d;
    }
    if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0x8000) != 0) {
        // Branches and miscellaneous control; UDF.W is the permanently undefined one.
        if ((hw1 & 0xFFF0) == 0xF7F0 && (hw2 & 0xF000) == 0xA000) {
            d.sideEffects = true;
        }
    }
    return d;
}

// The target of a direct branch (B in its four encodings) at `at`, if it is one.
std::optional<std::uint32_t> narrowBranchTarget(std::uint16_t hw, std::uint32_t at) {
    // Condition values 14 and 15 encode UDF and SVC, so they are excluded. 0xD0FE at 0x100 holds
    // -2, doubled to -4, and so targets 0x100 itself.
    if ((hw & 0xF000) == 0xD000 && (hw & 0x0E00) != 0x0E00) {
        const auto imm = static_cast<std::int32_t>(static_cast<std::int8_t>(hw & 0xFF)) * 2;
        return at + 4 + static_cast<std::uint32_t>(imm);
    }
    if ((hw & 0xF800) == 0xE000) {
        // Shifting left by 21 brings the field's sign bit to the top, and shifting back by only 20
        // leaves the value doubled: 0x7FE becomes -4.
        const auto imm =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(hw & 0x7FF) << 21) >> 20;
        return at + 4 + static_cast<std::uint32_t>(imm);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> wideBranchTarget(std::uint16_t hw1, std::uint16_t hw2,
                                              std::uint32_t at) {
    if ((hw1 & 0xF800) != 0xF000) {
        return std::nullopt;
    }
    const std::uint32_t s = (hw1 >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
    const std::uint32_t imm11 = hw2 & 0x7FF;
    if ((hw2 & 0xD000) == 0x8000 && (hw1 & 0x0380) != 0x0380) {  // T3, conditional
        // J2 and J1 are used as they stand, J2 above J1. The offset has 21 bits, so the shifts by
        // 11 below extend its sign.
        const std::uint32_t bits =
            (s << 20) | (j2 << 19) | (j1 << 18) | ((hw1 & 0x3Fu) << 12) | (imm11 << 1);
        const auto imm = static_cast<std::int32_t>(bits << 11) >> 11;
        return at + 4 + static_cast<std::uint32_t>(imm);
    }
    // BL has bit 14 of hw2 set and fails this test, so a call yields no branch target.
    if ((hw2 & 0xD000) == 0x9000) {  // T4
        // J1 and J2 are stored relative to the sign: with S = 0, J1 = J2 = 1 gives I1 = I2 = 0, a
        // short forward branch.
        const std::uint32_t i1 = 1u ^ j1 ^ s, i2 = 1u ^ j2 ^ s;
        const std::uint32_t bits =
            (s << 24) | (i1 << 23) | (i2 << 22) | ((hw1 & 0x3FFu) << 12) | (imm11 << 1);
        const auto imm = static_cast<std::int32_t>(bits << 7) >> 7;
        return at + 4 + static_cast<std::uint32_t>(imm);
    }
    return std::nullopt;
}

}  // namespace

// Walks the block once in address order, pushing one running flash total per instruction so that
// flashBefore stays one entry longer than count. An odd byte at the end is ignored, and a size
// below 2 gives a count of 0.
BlockInfo decodeBlock(std::uint32_t address, const std::uint8_t* code, std::uint32_t size) {
    BlockInfo info;
    info.address = address;
    info.size = size;
    info.flashBefore.push_back({});
    std::uint32_t at = 0;
    while (at + 2 <= size) {
        const auto hw1 = static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8));
        Decoded d;
        RegMask reads = kAllRegs;
        unsigned length = 2;
        if (isWide(hw1)) {
            length = 4;
            if (at + 4 > size) {
                info.sideEffects = true;  // cut short: never trust it
                info.writesRegs = kAllRegs;
                info.readsRegs = kAllRegs;
                info.otherLoads = true;
                info.writesSpecial = kAllSpecials;
                // The cut instruction still counts, and the flash totals are repeated for it, so
                // flashBefore keeps its count + 1 entries.
                ++info.count;
                info.flashBefore.push_back(info.flashBefore.back());
                break;
            }
            const auto hw2 = static_cast<std::uint16_t>(code[at + 2] | (code[at + 3] << 8));
            d = wide(hw1, hw2);
            info.writesRegs |= registersWritten(hw1, hw2);
            reads = registersRead(hw1, hw2);
            info.writesSpecial |= specialsWritten(hw1, hw2);
            // Overwritten for each instruction, and emptied by one that is not a direct branch, so
            // an earlier branch's target does not linger.
            info.branchTarget = wideBranchTarget(hw1, hw2, address + at);
        } else {
            d = narrow(hw1);
            info.writesRegs |= registersWritten(hw1, 0);
            reads = registersRead(hw1, 0);
            info.writesSpecial |= specialsWritten(hw1, 0);
            info.branchTarget = narrowBranchTarget(hw1, address + at);
            // The lowest set mask bit ends the IT block: mask 0b1000 gives 4 - 3 = 1 conditional
            // instruction and 0b0001 gives 4 - 0 = 4. A zero mask is a hint such as NOP.
            if ((hw1 & 0xFF00) == 0xBF00 && (hw1 & 0xF) != 0) {
                const auto conditional = 4u - static_cast<unsigned>(std::countr_zero(hw1 & 0xFu));
                info.itBlocks.push_back({info.count, conditional});
            }
        }
        if (d.mem) {
            info.memory.push_back({info.count, address + at, *d.mem});
            if (!d.mem->store) {
                if (d.mem->form != Form::Multiple && d.mem->span <= 4) {
                    ++info.singleLoads;
                } else {
                    info.otherLoads = true;
                }
            }
        }
        info.readsRegs |= reads;
        // registersRead() answers kAllRegs for encodings it does not know, floating point among
        // them, so their loads cannot be ruled out.
        info.otherLoads = info.otherLoads || reads == kAllRegs;
        info.writesMemory = info.writesMemory || d.writes;
        if (d.fp && !info.usesFp) {
            info.usesFp = true;
            info.firstFpAddress = address + at;
            info.firstFpIndex = info.count;
        }
        auto flash = info.flashBefore.back();
        // One access per instruction, whether 2 or 4 bytes long, charged to the bank of its first
        // byte; code outside flash adds nothing.
        if (const auto bank = flashBank(address + at)) {
            ++flash[*bank];
        }
        if (d.literalOffset) {
            // The program counter reads as the instruction's address + 4, rounded down to a word:
            // a load at 0x102 with offset 8 reads 0x104 + 8 = 0x10C.
            const std::uint32_t base = (address + at + 4) & ~3u;
            if (const auto bank = flashBank(base + static_cast<std::uint32_t>(*d.literalOffset))) {
                flash[*bank] = static_cast<std::uint16_t>(flash[*bank] + d.literalWords);
            }
        }
        info.flashBefore.push_back(flash);
        info.sideEffects = info.sideEffects || d.sideEffects;
        ++info.count;
        at += length;
    }
    return info;
}

}  // namespace emu::thumb
