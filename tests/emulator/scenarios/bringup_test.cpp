// Start-up as the models saw it: SystemInit's register writes in their order,
// then main's bring-up order, up to the first report.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "instrument.h"

namespace scenario {
namespace {

struct Write {
    std::uint32_t address;
    std::uint32_t value;
};

std::vector<Write> writes(const emu::Board& board) {
    std::vector<Write> w;
    for (const auto& a : board.accesses()) {
        if (a.write) {
            w.push_back({a.address, a.value});
        }
    }
    return w;
}

TEST(BringUp, SystemInitWritesInOrder) {
    Instrument in;
    in.board.recordAccesses(true);
    in.runFor(50 * kUs);
    const auto w = writes(in.board);
    ASSERT_GE(w.size(), 9u);
    EXPECT_EQ(w[0].address, 0xE000ED88u);
    EXPECT_EQ(w[0].value & 0x00F00000u, 0x00F00000u);
    const Write rest[] = {{0x4000480C, 0x5A80},     {0xE0043014, 0x80}, {0x40010400, 0x695A},
                          {0x40010404, 0x00010000}, {0x40010408, 0},    {0x40010400, 0}};
    for (std::size_t k = 0; k < std::size(rest); ++k) {
        EXPECT_EQ(w[1 + k].address, rest[k].address) << "write " << 1 + k;
        if (rest[k].address != 0x40010408) {
            EXPECT_EQ(w[1 + k].value, rest[k].value) << "write " << 1 + k;
        }
    }
    // CTL1: MCLK divider to 1 and bit 2 of SELM cleared, the rest as at reset.
    EXPECT_EQ(w[5].value, 0x00000033u & 0xFFF8FFFBu);
    EXPECT_EQ(w[7].address, 0x40011010u);
    EXPECT_EQ(w[7].value & 0x30u, 0u);
    EXPECT_EQ(w[8].address, 0x40011014u);
    EXPECT_EQ(w[8].value & 0x30u, 0u);
    EXPECT_TRUE(in.board.watchdog().held());
    EXPECT_TRUE(in.board.scs().fpuEnabled());
}

TEST(BringUp, MainBringsTheBoardUpInItsOrder) {
    Instrument in;
    in.board.recordAccesses(true);
    in.armAndPress();
    in.runUntilReports(1);
    const auto w = writes(in.board);
    // First write to each register that marks a bring-up step.
    auto firstAfter = [&](std::size_t from, auto&& match) {
        for (std::size_t k = from; k < w.size(); ++k) {
            if (match(w[k])) {
                return k;
            }
        }
        return w.size();
    };
    std::size_t at = firstAfter(9, [](const Write&) { return true; });  // after SystemInit
    struct Step {
        const char* what;
        bool (*match)(const Write&);
    };
    const Step steps[] = {
        {"watchdog held",
         [](const Write& x) { return x.address == 0x4000480C && (x.value & 0x80); }},
        {"LED pin output", [](const Write& x) { return x.address == 0x40004C05 && (x.value & 2); }},
        {"DCO range for 30 MHz",
         [](const Write& x) { return x.address == 0x40010404 && ((x.value >> 16) & 7) == 4; }},
        {"link pins to the module",
         [](const Write& x) { return x.address == 0x40004C2A && (x.value & 0x0C) == 0x0C; }},
        {"divisor written",
         [](const Write& x) { return x.address == 0x40001806 && x.value == 78; }},
        {"module out of reset",
         [](const Write& x) { return x.address == 0x40001800 && (x.value & 1) == 0; }},
        {"receive interrupt on",
         [](const Write& x) { return x.address == 0x4000181A && (x.value & 1); }},
        {"line 34 enabled",
         [](const Write& x) { return x.address == 0xE000E100 && x.value == (1u << 18); }},
        {"timer /256, 32-bit, free-running",
         [](const Write& x) { return x.address == 0x4000C008 && (x.value & 0x4E) == 0x0A; }},
        {"button pull-up", [](const Write& x) { return x.address == 0x40004C06 && (x.value & 2); }},
        {"button flag cleared",
         [](const Write& x) { return x.address == 0x40004C1C && (x.value & 2) == 0; }},
        {"button interrupt on",
         [](const Write& x) { return x.address == 0x40004C1A && (x.value & 2); }},
        {"line 51 enabled only after B",
         [](const Write& x) { return x.address == 0xE000E104 && x.value == (1u << 3); }},
    };
    for (const Step& s : steps) {
        const std::size_t k = firstAfter(at, s.match);
        ASSERT_LT(k, w.size()) << s.what << " missing or out of order";
        at = k;
    }
    // The 30 MHz the firmware asked for, within the DCO's calibration.
    EXPECT_NEAR(in.board.cs().mclkHz(), 30e6, 30e6 * 0.005);
    EXPECT_NEAR(in.board.uart().bitSeconds(), 1.0 / 24000.0, 0.005 / 24000.0);
}

// The DCO tune is the calibration formula's solution for 30 MHz, rounded to the
// nearest step: f = fc / (1 - K * N / (8 * (1 + K * (768 - FCAL)))) in range 4
// (centre 24 MHz), with K and FCAL for the internal resistor read from the
// board's TLV block. A tune one step off is still within a fraction of a
// percent of 30 MHz, so only the exact value shows it.
TEST(BringUp, DcoTuneIsTheCalibrationsNearestStepFor30MHz) {
    Instrument in;
    in.board.recordAccesses(true);
    in.runFor(2 * kMs);
    std::uint32_t fcalWord = 0, kBits = 0;
    ASSERT_TRUE(in.board.cpu().readMemory(0x0020104C, &fcalWord, 4));
    ASSERT_TRUE(in.board.cpu().readMemory(0x00201064, &kBits, 4));
    const double fcal = fcalWord & 0x3FFu, k = std::bit_cast<float>(kBits);
    const double centre = 24e6, target = 30e6;
    const long expected =
        std::lround(8.0 * (1.0 + k * (768.0 - fcal)) * (target - centre) / (target * k));
    std::optional<std::uint32_t> ctl0;
    for (const auto& a : in.board.accesses()) {
        if (a.write && a.address == 0x40010404 && ((a.value >> 16) & 7) == 4) {
            ctl0 = a.value;
        }
    }
    ASSERT_TRUE(ctl0) << "no switch to DCO range 4";
    const int tune = static_cast<int>(*ctl0 << 22) >> 22;  // signed 10-bit field
    EXPECT_EQ(tune, expected);
}

}  // namespace
}  // namespace scenario
