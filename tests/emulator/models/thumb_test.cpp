// The block decoder's marks that the idle skip relies on: which instructions
// may write a special register (PRIMASK, FAULTMASK, BASEPRI, CONTROL).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "thumb.h"

namespace emu {
namespace {

thumb::BlockInfo decode(const std::vector<std::uint16_t>& halfwords) {
    std::vector<std::uint8_t> code;
    for (std::uint16_t hw : halfwords) {
        code.push_back(static_cast<std::uint8_t>(hw & 0xFF));
        code.push_back(static_cast<std::uint8_t>(hw >> 8));
    }
    return thumb::decodeBlock(0x1000, code.data(), static_cast<std::uint32_t>(code.size()));
}

TEST(ThumbDecode, MsrAndCpsWriteSpecialRegistersMrsAndOthersDoNot) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> code;
        bool special;
    };
    const Case cases[] = {
        {"cpsie i", {0xB662}, true},
        {"cpsid i", {0xB672}, true},
        {"cpsid f", {0xB671}, true},
        {"msr primask, r0", {0xF380, 0x8810}, true},
        {"msr basepri, r1", {0xF381, 0x8811}, true},
        {"msr control, r2", {0xF382, 0x8814}, true},
        {"mrs r0, primask", {0xF3EF, 0x8010}, false},
        {"movs r0, #1; nop", {0x2001, 0xBF00}, false},
        {"ldr r3, [r2]; b .-2", {0x6813, 0xE7FD}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.code).writesSpecial, c.special);
    }
}

}  // namespace
}  // namespace emu
