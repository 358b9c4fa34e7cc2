// Start-up as the models saw it: SystemInit's register writes in their order,
// then main's bring-up order, up to the first report.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "chip_address.h"
#include "instrument.h"

namespace scenario {
namespace {

namespace chip = emu::chip;
using emu::ClockSystem, emu::EusciA, emu::Flctl, emu::Gpio, emu::SystemControl, emu::Timer32;
using emu::test::lineBit, emu::test::lineRegisterAt, emu::test::portRegisterAt,
    emu::test::registerAt;

// The registers bring-up writes.
constexpr std::uint32_t kCpacr = registerAt(chip::kSystemControl, SystemControl::kCpacr);
constexpr std::uint32_t kWdtCtl = registerAt(chip::kWatchdog, emu::WdtA::kCtl);
constexpr std::uint32_t kSramBankEn = registerAt(chip::kSysCtl, emu::SysCtl::kSramBankEn);
constexpr std::uint32_t kCsKey = registerAt(chip::kClockSystem, ClockSystem::kKey),
                        kCsCtl0 = registerAt(chip::kClockSystem, ClockSystem::kCtl0),
                        kCsCtl1 = registerAt(chip::kClockSystem, ClockSystem::kCtl1);
constexpr std::uint32_t kBank0RdCtl = registerAt(chip::kFlashController, Flctl::kBank0RdCtl),
                        kBank1RdCtl = registerAt(chip::kFlashController, Flctl::kBank1RdCtl);
constexpr std::uint32_t kUartCtlw0 = registerAt(chip::kUart, EusciA::kCtlw0),
                        kUartBrw = registerAt(chip::kUart, EusciA::kBrw),
                        kUartIe = registerAt(chip::kUart, EusciA::kIe);
constexpr std::uint32_t kTimerControl = registerAt(chip::kTimer32, Timer32::kControl);  // timer 1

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
    EXPECT_EQ(w[0].address, kCpacr);
    EXPECT_EQ(w[0].value & 0x00F00000u, 0x00F00000u);
    const Write rest[] = {{kWdtCtl, 0x5A80},     {kSramBankEn, 0x80}, {kCsKey, 0x695A},
                          {kCsCtl0, 0x00010000}, {kCsCtl1, 0},        {kCsKey, 0}};
    for (std::size_t k = 0; k < std::size(rest); ++k) {
        EXPECT_EQ(w[1 + k].address, rest[k].address) << "write " << 1 + k;
        if (rest[k].address != kCsCtl1) {
            EXPECT_EQ(w[1 + k].value, rest[k].value) << "write " << 1 + k;
        }
    }
    // CTL1: MCLK divider to 1 and bit 2 of SELM cleared, the rest as at reset.
    EXPECT_EQ(w[5].value, 0x00000033u & 0xFFF8FFFBu);
    EXPECT_EQ(w[7].address, kBank0RdCtl);
    EXPECT_EQ(w[7].value & 0x30u, 0u);
    EXPECT_EQ(w[8].address, kBank1RdCtl);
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
        {"watchdog held", [](const Write& x) { return x.address == kWdtCtl && (x.value & 0x80); }},
        {"LED pin output",
         [](const Write& x) {
             return x.address == portRegisterAt(2, Gpio::kDir) && (x.value & 2);
         }},
        {"DCO range for 30 MHz",
         [](const Write& x) { return x.address == kCsCtl0 && ((x.value >> 16) & 7) == 4; }},
        {"link pins to the module",
         [](const Write& x) {
             return x.address == portRegisterAt(3, Gpio::kSel0) && (x.value & 0x0C) == 0x0C;
         }},
        {"divisor written", [](const Write& x) { return x.address == kUartBrw && x.value == 78; }},
        {"module out of reset",
         [](const Write& x) { return x.address == kUartCtlw0 && (x.value & 1) == 0; }},
        {"receive interrupt on",
         [](const Write& x) { return x.address == kUartIe && (x.value & 1); }},
        {"link interrupt enabled",
         [](const Write& x) {
             return x.address == lineRegisterAt(SystemControl::kIser, chip::kUart) &&
                    x.value == lineBit(chip::kUart);
         }},
        {"timer /256, 32-bit, free-running",
         [](const Write& x) { return x.address == kTimerControl && (x.value & 0x4E) == 0x0A; }},
        {"button pull-up",
         [](const Write& x) {
             return x.address == portRegisterAt(1, Gpio::kRen) && (x.value & 2);
         }},
        {"button flag cleared",
         [](const Write& x) {
             return x.address == portRegisterAt(1, Gpio::kIfg) && (x.value & 2) == 0;
         }},
        {"button interrupt on",
         [](const Write& x) { return x.address == portRegisterAt(1, Gpio::kIe) && (x.value & 2); }},
        {"button interrupt enabled only after B",
         [](const Write& x) {
             return x.address == lineRegisterAt(SystemControl::kIser, chip::kPorts) &&
                    x.value == lineBit(chip::kPorts);
         }},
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
    const std::uint32_t tlv = chip::kDescriptor.base;
    ASSERT_TRUE(in.board.cpu().readMemory(tlv + ClockSystem::kTlvDcoIrFcalRsel04, &fcalWord, 4));
    ASSERT_TRUE(in.board.cpu().readMemory(tlv + ClockSystem::kTlvDcoIrConstKRsel04, &kBits, 4));
    const double fcal = fcalWord & 0x3FFu, k = std::bit_cast<float>(kBits);
    const double centre = 24e6, target = 30e6;
    const long expected =
        std::lround(8.0 * (1.0 + k * (768.0 - fcal)) * (target - centre) / (target * k));
    std::optional<std::uint32_t> ctl0;
    for (const auto& a : in.board.accesses()) {
        if (a.write && a.address == kCsCtl0 && ((a.value >> 16) & 7) == 4) {
            ctl0 = a.value;
        }
    }
    ASSERT_TRUE(ctl0) << "no switch to DCO range 4";
    const int tune = static_cast<int>(*ctl0 << 22) >> 22;  // signed 10-bit field
    EXPECT_EQ(tune, expected);
}

}  // namespace
}  // namespace scenario
