// Which core registers (r0-r14) a Thumb instruction may read, for the idle
// skip's record of a waiting loop: an iteration's outcome depends on the
// registers it reads or writes, on the status and special registers, and on
// what it loads, nothing else. The program counter is never in the mask (a
// loop's head is its own address). A register an encoding merely names may be
// counted as read; whatever is not known here reads every register.
#include "thumb.h"
#include "thumb_masks.h"

namespace emu::thumb {
namespace {

using masks::bit;
using masks::kLr;
using masks::kSp;

RegMask narrowReads(std::uint16_t hw) {
    const unsigned r0 = hw & 7u, r3 = (hw >> 3) & 7u, r6 = (hw >> 6) & 7u, r8 = (hw >> 8) & 7u;
    if (hw < 0x1800) {
        return bit(r3);  // shifts by an immediate
    }
    if (hw < 0x2000) {
        // ADD, SUB (register: Rm as well; imm3: only Rn)
        return static_cast<RegMask>(bit(r3) | ((hw & 0x0400u) == 0 ? bit(r6) : RegMask{0}));
    }
    if (hw < 0x4000) {
        return ((hw >> 11) & 3u) == 0 ? RegMask{0} : bit(r8);  // MOV, CMP, ADD, SUB imm8
    }
    if (hw < 0x4400) {
        return static_cast<RegMask>(bit(r0) | bit(r3));  // data processing
    }
    if (hw < 0x4800) {
        const unsigned op = (hw >> 8) & 3u;
        const unsigned rdn = r0 | ((hw >> 4) & 8u);
        const unsigned rm = (hw >> 3) & 0xFu;
        return op < 2 ? static_cast<RegMask>(bit(rdn) | bit(rm)) : bit(rm);  // ADD, CMP; MOV, BX
    }
    if (hw < 0x5000) {
        return 0;  // LDR literal
    }
    if (hw < 0x6000) {
        return static_cast<RegMask>(bit(r0) | bit(r3) | bit(r6));  // register offset
    }
    if (hw < 0x9000) {
        // LDR/STR (B, H) immediate: the base, and the value stored.
        return static_cast<RegMask>(bit(r3) | ((hw & 0x0800u) == 0 ? bit(r0) : RegMask{0}));
    }
    if (hw < 0xA000) {
        return static_cast<RegMask>(kSp | ((hw & 0x0800u) == 0 ? bit(r8) : RegMask{0}));
    }
    if (hw < 0xB000) {
        return (hw & 0x0800u) != 0 ? kSp : RegMask{0};  // ADD Rd, SP, #imm; ADR
    }
    if (hw < 0xC000) {
        if ((hw & 0xFF00) == 0xB000) {
            return kSp;  // ADD, SUB SP, SP, #imm
        }
        if ((hw & 0xF500) == 0xB100) {
            return bit(r0);  // CBZ, CBNZ
        }
        if ((hw & 0xFF00) == 0xB200 || (hw & 0xFF00) == 0xBA00) {
            return bit(r3);  // extends, byte reversals
        }
        if ((hw & 0xFE00) == 0xB400) {
            return static_cast<RegMask>(kSp | (hw & 0xFFu) | ((hw & 0x100u) != 0 ? kLr : 0));
        }
        if ((hw & 0xFE00) == 0xBC00) {
            return kSp;  // POP
        }
        if ((hw & 0xFFE8) == 0xB660 || (hw & 0xFF00) == 0xBF00) {
            return 0;  // CPS, IT and hints
        }
        return kAllRegs;
    }
    if (hw < 0xD000) {
        // STM stores its list; both read their base.
        return static_cast<RegMask>(bit(r8) | ((hw & 0x0800u) == 0 ? (hw & 0xFFu) : 0u));
    }
    if (hw < 0xE800) {
        return 0;  // conditional branch, SVC, UDF, B
    }
    return kAllRegs;
}

RegMask wideReads(std::uint16_t hw1, std::uint16_t hw2) {
    const unsigned rn = hw1 & 0xFu, rt = hw2 >> 12, rd = (hw2 >> 8) & 0xFu, rm = hw2 & 0xFu;
    const RegMask all4 = static_cast<RegMask>(bit(rn) | bit(rt) | bit(rd) | bit(rm));
    if ((hw1 & 0xFE00) == 0xE800) {
        if ((hw1 & 0x0040) == 0) {  // LDM, STM (STM stores its list)
            return static_cast<RegMask>(bit(rn) | ((hw1 & 0x0010) == 0 ? (hw2 & 0x7FFFu) : 0u));
        }
        return all4;  // LDRD, STRD, exclusives, table branches
    }
    if ((hw1 & 0xFE00) == 0xEA00) {
        return static_cast<RegMask>(bit(rn) | bit(rm));  // data processing (shifted register)
    }
    if ((hw1 & 0xFE00) == 0xF800) {
        // Loads and stores of one register: the base, an offset register, the value stored.
        const bool immediate12 = (hw1 & 0x0080) != 0 || rn == 15;
        const bool registerOffset = !immediate12 && (hw2 & 0x0FC0) == 0;
        const bool store = (hw1 & 0x0010) == 0;
        return static_cast<RegMask>(bit(rn) | (registerOffset ? bit(rm) : RegMask{0}) |
                                    (store ? bit(rt) : RegMask{0}));
    }
    if ((hw1 & 0xFF00) == 0xFA00) {
        return static_cast<RegMask>(bit(rn) | bit(rm));  // data processing (register)
    }
    if ((hw1 & 0xFF80) == 0xFB00) {
        return static_cast<RegMask>(bit(rn) | bit(rm) | bit(rt));  // multiply (and accumulate)
    }
    if ((hw1 & 0xFF80) == 0xFB80) {
        return all4;  // long multiply (and accumulate), divide
    }
    if ((hw1 & 0xF800) == 0xF000) {
        if ((hw2 & 0x8000) == 0) {
            // Immediates: modified ones read Rn; plain ones (MOVT, bit fields) Rd as well.
            return (hw1 & 0x0200) == 0 ? bit(rn) : static_cast<RegMask>(bit(rn) | bit(rd));
        }
        if ((hw2 & 0x5000) != 0) {
            return 0;  // B, BL
        }
        if ((hw1 & 0x0380) != 0x0380) {
            return 0;  // B with a condition
        }
        const unsigned op = (hw1 >> 4) & 0x7Fu;
        if (op == 0x38 || op == 0x39) {
            return bit(rn);  // MSR
        }
        if (op == 0x3A || op == 0x3B || op == 0x3E || op == 0x3F) {
            return 0;  // hints, barriers, MRS
        }
        return kAllRegs;
    }
    return kAllRegs;  // coprocessor and floating point among them
}

}  // namespace

RegMask registersRead(std::uint16_t hw1, std::uint16_t hw2) {
    return isWide(hw1) ? wideReads(hw1, hw2) : narrowReads(hw1);
}

}  // namespace emu::thumb
