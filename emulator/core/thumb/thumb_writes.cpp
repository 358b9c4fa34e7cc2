// Which core registers (r0-r14) and special registers (CONTROL, PRIMASK,
// BASEPRI, FAULTMASK) a Thumb instruction may write, for the idle skip: a
// register no instruction of a loop iteration writes is the same at both ends
// of it, so it need not be compared. The program counter is never in the mask
// (a loop comes back to its head) and the status register is always compared.
// Whatever is not known here writes every register.
#include "thumb.h"
#include "thumb_masks.h"

namespace emu::thumb {
namespace {

using masks::bit;
using masks::kLr;
using masks::kSp;

RegMask narrowWrites(std::uint16_t hw) {
    const unsigned rd3 = hw & 7u, rd8 = (hw >> 8) & 7u;
    if (hw < 0x2000) {
        return bit(rd3);  // shifts by an immediate, ADD and SUB (register, imm3)
    }
    if (hw < 0x4000) {
        return ((hw >> 11) & 3u) == 1 ? RegMask{0} : bit(rd8);  // MOV, CMP, ADD, SUB imm8
    }
    if (hw < 0x4400) {
        const unsigned op = (hw >> 6) & 0xFu;  // data processing: TST, CMP, CMN write nothing
        return op == 8 || op == 10 || op == 11 ? RegMask{0} : bit(rd3);
    }
    if (hw < 0x4800) {
        const unsigned op = (hw >> 8) & 3u;
        const unsigned rdn = rd3 | ((hw >> 4) & 8u);
        if (op == 1) {
            return 0;  // CMP
        }
        if (op == 3) {
            return (hw & 0x80u) != 0 ? kLr : RegMask{0};  // BLX, BX
        }
        return bit(rdn);  // ADD, MOV (high registers)
    }
    if (hw < 0x5000) {
        return bit(rd8);  // LDR literal
    }
    if (hw < 0x6000) {
        return ((hw >> 9) & 7u) < 3 ? RegMask{0} : bit(rd3);  // STR/STRH/STRB or a load
    }
    if (hw < 0x9000) {
        return (hw & 0x0800u) != 0 ? bit(rd3) : RegMask{0};  // LDR/STR (B, H) immediate
    }
    if (hw < 0xA000) {
        return (hw & 0x0800u) != 0 ? bit(rd8) : RegMask{0};  // LDR/STR SP-relative
    }
    if (hw < 0xB000) {
        return bit(rd8);  // ADR, ADD Rd, SP, #imm
    }
    if (hw < 0xC000) {
        if ((hw & 0xFF00) == 0xB000) {
            return kSp;  // ADD, SUB SP, SP, #imm
        }
        if ((hw & 0xF500) == 0xB100) {
            return 0;  // CBZ, CBNZ
        }
        if ((hw & 0xFF00) == 0xB200 || (hw & 0xFF00) == 0xBA00) {
            return bit(rd3);  // extends, byte reversals
        }
        if ((hw & 0xFE00) == 0xB400) {
            return kSp;  // PUSH
        }
        if ((hw & 0xFE00) == 0xBC00) {
            return static_cast<RegMask>(kSp | (hw & 0xFFu));  // POP
        }
        if ((hw & 0xFFE8) == 0xB660 || (hw & 0xFF00) == 0xBF00) {
            return 0;  // CPS, IT and hints
        }
        return kAllRegs;
    }
    if (hw < 0xD000) {
        // STM writes back its base; LDM loads its list (and writes back its base).
        const RegMask base = bit(rd8);
        return (hw & 0x0800u) != 0 ? static_cast<RegMask>(base | (hw & 0xFFu)) : base;
    }
    if (hw < 0xE800) {
        return 0;  // conditional branch, SVC, UDF, B
    }
    return kAllRegs;
}

RegMask wideWrites(std::uint16_t hw1, std::uint16_t hw2) {
    const unsigned rn = hw1 & 0xFu, rt = hw2 >> 12, rd = (hw2 >> 8) & 0xFu;
    if ((hw1 & 0xFE00) == 0xE800) {
        if ((hw1 & 0x0040) == 0) {  // LDM, STM (base written back)
            return (hw1 & 0x0010) != 0 ? static_cast<RegMask>(bit(rn) | (hw2 & 0x7FFFu)) : bit(rn);
        }
        // LDRD, STRD (base written back), exclusives and table branches.
        return static_cast<RegMask>(bit(rn) | bit(rt) | bit(rd) | bit(hw2 & 0xFu));
    }
    if ((hw1 & 0xFE00) == 0xEA00) {
        return bit(rd);  // data processing (shifted register)
    }
    if ((hw1 & 0xFE00) == 0xF800) {
        // Loads and stores of one register: only the 8-bit offset forms with W
        // write their base back (and the unprivileged ones, taken to as well).
        const bool immediate12 = (hw1 & 0x0080) != 0 || rn == 15;
        const bool registerOffset = (hw2 & 0x0FC0) == 0;
        const bool noWriteback =
            immediate12 || registerOffset || ((hw2 & 0x0800) != 0 && (hw2 & 0x0100) == 0);
        const RegMask base = noWriteback ? RegMask{0} : bit(rn);
        return (hw1 & 0x0010) != 0 ? static_cast<RegMask>(bit(rt) | base) : base;
    }
    if ((hw1 & 0xFF00) == 0xFA00 || (hw1 & 0xFF80) == 0xFB00) {
        return bit(rd);  // data processing (register), multiply and accumulate
    }
    if ((hw1 & 0xFF80) == 0xFB80) {
        return static_cast<RegMask>(bit(rt) | bit(rd));  // long multiply, divide
    }
    if ((hw1 & 0xF800) == 0xF000) {
        if ((hw2 & 0x8000) == 0) {
            return bit(rd);  // data processing (modified or plain immediate)
        }
        if ((hw2 & 0x5000) == 0x5000) {
            return kLr;  // BL
        }
        if ((hw2 & 0x5000) == 0x1000) {
            return 0;  // B
        }
        if ((hw2 & 0x5000) != 0) {
            return kAllRegs;
        }
        if ((hw1 & 0x0380) != 0x0380) {
            return 0;  // B with a condition
        }
        const unsigned op = (hw1 >> 4) & 0x7Fu;
        if (op == 0x38 || op == 0x39) {
            // MSR: MSP, PSP and CONTROL (the stack in use) change SP.
            const unsigned sysm = hw2 & 0xFFu;
            return sysm < 8 || (sysm >= 16 && sysm <= 19) ? RegMask{0} : kSp;
        }
        if (op == 0x3A || op == 0x3B) {
            return 0;  // hints, barriers
        }
        if (op == 0x3E || op == 0x3F) {
            return bit(rd);  // MRS
        }
        return kAllRegs;
    }
    return kAllRegs;  // coprocessor and floating point among them
}

}  // namespace

SpecialMask specialsWritten(std::uint16_t hw1, std::uint16_t hw2) {
    if (!isWide(hw1)) {
        if ((hw1 & 0xFFE8) != 0xB660) {
            return 0;
        }
        // CPS: I masks with PRIMASK, F with FAULTMASK.
        return static_cast<SpecialMask>(((hw1 & 2u) != 0 ? kPrimask : 0) |
                                        ((hw1 & 1u) != 0 ? kFaultmask : 0));
    }
    if ((hw1 & 0xFFE0) != 0xF380 || (hw2 & 0xD000) != 0x8000) {
        return 0;
    }
    switch (hw2 & 0xFFu) {  // MSR, by SYSm
        case 0:
        case 1:
        case 2:
        case 3:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
            return 0;  // the status register (always compared), MSP, PSP
        case 16:
            return kPrimask;
        case 17:
        case 18:
            return kBasepri;
        case 19:
            return kFaultmask;
        case 20:
            return kControl;
        default:
            return kAllSpecials;
    }
}

RegMask registersWritten(std::uint16_t hw1, std::uint16_t hw2) {
    return isWide(hw1) ? wideWrites(hw1, hw2) : narrowWrites(hw1);
}

}  // namespace emu::thumb
