// The block decoder's marks that the idle skip relies on: which core and
// special registers an instruction may write, and which core registers it may
// read. A register left out wrongly would let the idle skip take a loop that
// changes it for a waiting one, or match a record of a waiting iteration to a
// state it was not made from.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "thumb.h"

namespace emu {
namespace {

using thumb::kAllRegs;
using thumb::kAllSpecials;

thumb::BlockInfo decode(const std::vector<std::uint16_t>& halfwords) {
    std::vector<std::uint8_t> code;
    for (std::uint16_t hw : halfwords) {
        code.push_back(static_cast<std::uint8_t>(hw & 0xFF));
        code.push_back(static_cast<std::uint8_t>(hw >> 8));
    }
    return thumb::decodeBlock(0x1000, code.data(), static_cast<std::uint32_t>(code.size()));
}

constexpr thumb::RegMask r(unsigned n) {
    return static_cast<thumb::RegMask>(1u << n);
}

TEST(ThumbDecode, RegistersAnInstructionMayWrite) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> code;
        thumb::RegMask regs;
        thumb::SpecialMask specials = 0;
    };
    const Case cases[] = {
        // 16-bit
        {"lsls r3, r3, #30", {0x079B}, r(3)},
        {"movs r0, #1", {0x2001}, r(0)},
        {"cmp r2, #5", {0x2A05}, 0},
        {"tst r1, r2", {0x4211}, 0},
        {"muls r4, r1", {0x434C}, r(4)},
        {"mov lr, r3", {0x469E}, r(14)},
        {"mov pc, lr", {0x46F7}, 0},
        {"blx r3", {0x4798}, r(14)},
        {"ldr r1, [pc, #8]", {0x4902}, r(1)},
        {"strh r1, [r0, #14]", {0x81C1}, 0},
        {"ldrh r3, [r4]", {0x8823}, r(3)},
        {"ldr r2, [sp, #4]", {0x9A01}, r(2)},
        {"sub sp, #8", {0xB082}, r(13)},
        {"cbnz r3, .+4", {0xB90B}, 0},
        {"uxtb r2, r2", {0xB2D2}, r(2)},
        {"push {r4, lr}", {0xB510}, r(13)},
        {"pop {r4, r5, r6, pc}", {0xBD70}, static_cast<thumb::RegMask>(r(13) | 0x70)},
        {"ldmia r1!, {r2, r3}", {0xC90C}, static_cast<thumb::RegMask>(r(1) | r(2) | r(3))},
        {"stmia r0!, {r1}", {0xC002}, r(0)},
        {"it eq; moveq r0, r1", {0xBF08, 0x4608}, r(0)},
        {"beq .-2", {0xD0FD}, 0},
        {"bkpt", {0xBE00}, kAllRegs},
        {"cpsid i", {0xB672}, 0, thumb::kPrimask},
        {"cpsie f", {0xB661}, 0, thumb::kFaultmask},
        // 32-bit
        {"ldrh.w ip, [r5]", {0xF8B5, 0xC000}, r(12)},
        {"ldr.w r0, [r1], #4", {0xF851, 0x0B04}, static_cast<thumb::RegMask>(r(0) | r(1))},
        {"ldr.w r0, [r1, #-4]", {0xF851, 0x0C04}, r(0)},
        {"str.w r0, [r1, #4]!", {0xF841, 0x0F04}, r(1)},
        {"ldr.w r2, [r3, r4, lsl #2]", {0xF853, 0x2024}, r(2)},
        {"tst.w ip, #1", {0xF01C, 0x0F01}, 0},
        {"and.w r3, r3, #2", {0xF003, 0x0302}, r(3)},
        {"add.w lr, lr, #1", {0xF10E, 0x0E01}, r(14)},
        {"movw r0, #0x1234", {0xF241, 0x2034}, r(0)},
        {"orr.w r1, r2, r3", {0xEA42, 0x0103}, r(1)},
        {"lsl.w r1, r2, r3", {0xFA02, 0xF103}, r(1)},
        {"mla r0, r1, r2, r3", {0xFB01, 0x3002}, r(0)},
        {"umull r0, r1, r2, r3", {0xFBA2, 0x0103}, static_cast<thumb::RegMask>(r(0) | r(1))},
        {"ldrd r0, r1, [r2]", {0xE9D2, 0x0100}, static_cast<thumb::RegMask>(r(0) | r(1) | r(2))},
        {"ldmia.w sp!, {r4, r5, lr}",
         {0xE8BD, 0x4030},
         static_cast<thumb::RegMask>(r(4) | r(5) | r(13) | r(14))},
        {"bl .+4", {0xF000, 0xF800}, r(14)},
        {"b.w .+4", {0xF000, 0xB800}, 0},
        {"beq.w .+4", {0xF000, 0x8000}, 0},
        {"mrs r2, primask", {0xF3EF, 0x8210}, r(2)},
        {"msr primask, r2", {0xF382, 0x8810}, 0, thumb::kPrimask},
        {"msr basepri, r1", {0xF381, 0x8811}, 0, thumb::kBasepri},
        {"msr control, r2", {0xF382, 0x8814}, r(13), thumb::kControl},
        {"msr msp, r0", {0xF380, 0x8808}, r(13)},
        {"dsb sy", {0xF3BF, 0x8F4F}, 0},
        {"vmov r0, s0", {0xEE10, 0x0A10}, kAllRegs},
        {"wide, cut short", {0xF8B5}, kAllRegs, kAllSpecials},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const thumb::BlockInfo info = decode(c.code);
        EXPECT_EQ(info.writesRegs, c.regs);
        EXPECT_EQ(info.writesSpecial, c.specials);
    }
}

TEST(ThumbDecode, RegistersAnInstructionMayRead) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> code;
        thumb::RegMask regs;
    };
    const Case cases[] = {
        // 16-bit
        {"lsls r3, r2, #30", {0x0793}, r(2)},
        {"adds r0, r1, r2", {0x1888}, static_cast<thumb::RegMask>(r(1) | r(2))},
        {"subs r0, r1, #1", {0x1E48}, r(1)},
        {"movs r0, #1", {0x2001}, 0},
        {"cmp r2, #5", {0x2A05}, r(2)},
        {"tst r1, r3", {0x4219}, static_cast<thumb::RegMask>(r(1) | r(3))},
        {"mov lr, r3", {0x469E}, r(3)},
        {"cmp lr, r6", {0x45B6}, static_cast<thumb::RegMask>(r(14) | r(6))},
        {"bx lr", {0x4770}, r(14)},
        {"ldr r1, [pc, #8]", {0x4902}, 0},
        {"ldr r0, [r1, r2]", {0x5888}, static_cast<thumb::RegMask>(r(0) | r(1) | r(2))},
        {"strh r1, [r0, #14]", {0x81C1}, static_cast<thumb::RegMask>(r(0) | r(1))},
        {"ldrh r3, [r4]", {0x8823}, r(4)},
        {"ldr r2, [sp, #4]", {0x9A01}, r(13)},
        {"str r2, [sp, #4]", {0x9201}, static_cast<thumb::RegMask>(r(2) | r(13))},
        {"cbnz r3, .+4", {0xB90B}, r(3)},
        {"push {r4, r5, r6, lr}", {0xB570}, static_cast<thumb::RegMask>(0x70 | r(13) | r(14))},
        {"pop {r4, pc}", {0xBD10}, r(13)},
        {"stmia r0!, {r1, r2}", {0xC006}, static_cast<thumb::RegMask>(r(0) | r(1) | r(2))},
        {"ldmia r1!, {r2, r3}", {0xC90C}, r(1)},
        {"cpsid i", {0xB672}, 0},
        {"bne .-6", {0xD1FB}, 0},
        {"bkpt", {0xBE00}, kAllRegs},
        // 32-bit
        {"ldrh.w ip, [r5]", {0xF8B5, 0xC000}, r(5)},
        {"str.w r0, [r1, #4]!", {0xF841, 0x0F04}, static_cast<thumb::RegMask>(r(0) | r(1))},
        {"ldr.w r2, [r3, r4, lsl #2]", {0xF853, 0x2024}, static_cast<thumb::RegMask>(r(3) | r(4))},
        {"tst.w ip, #1", {0xF01C, 0x0F01}, r(12)},
        {"add.w lr, lr, #1", {0xF10E, 0x0E01}, r(14)},
        {"orr.w r1, r2, r3", {0xEA42, 0x0103}, static_cast<thumb::RegMask>(r(2) | r(3))},
        {"mov.w r1, r3", {0xEA4F, 0x0103}, r(3)},
        {"mla r0, r1, r2, r3", {0xFB01, 0x3002}, static_cast<thumb::RegMask>(r(1) | r(2) | r(3))},
        {"stmdb sp!, {r4, lr}",
         {0xE92D, 0x4010},
         static_cast<thumb::RegMask>(r(4) | r(13) | r(14))},
        {"bl .+4", {0xF000, 0xF800}, 0},
        {"mrs r2, primask", {0xF3EF, 0x8210}, 0},
        {"msr primask, r2", {0xF382, 0x8810}, r(2)},
        {"vmov r0, s0", {0xEE10, 0x0A10}, kAllRegs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.code).readsRegs, c.regs);
    }
}

}  // namespace
}  // namespace emu
