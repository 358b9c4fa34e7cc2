// Clock system, power control, flash wait states and the watchdog.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fakes.h"
#include "peripherals/cs.h"
#include "peripherals/flctl.h"
#include "peripherals/pcm.h"
#include "peripherals/sysctl.h"
#include "peripherals/wdt_a.h"

namespace emu::test {
namespace {

std::uint32_t tlvWord(const std::vector<std::uint8_t>& tlv, std::uint32_t offset) {
    std::uint32_t v = 0;
    std::memcpy(&v, tlv.data() + offset, 4);
    return v;
}

float tlvFloat(const std::vector<std::uint8_t>& tlv, std::uint32_t offset) {
    float f = 0;
    std::memcpy(&f, tlv.data() + offset, 4);
    return f;
}

// The tune a firmware computes from the TLV for a target in range 4 (24 MHz centre).
int tuneFromTlv(double target) {
    const auto tlv = ClockSystem::tlvImage();
    const double k = tlvFloat(tlv, ClockSystem::kTlvDcoIrConstKRsel04);
    const double fcal = tlvWord(tlv, ClockSystem::kTlvDcoIrFcalRsel04);
    const double n = (1.0 - 24e6 / target) * 8.0 * (1.0 + k * (768.0 - fcal)) / k;
    return static_cast<int>(n);
}

TEST(ClockSystemModel, ResetRunsAt3MHzAndCalibratedTuneGives30MHz) {
    Clock clock;
    FakeReporter reporter;
    ClockSystem cs(clock, reporter);
    EXPECT_DOUBLE_EQ(cs.mclkHz(), 3e6);
    EXPECT_DOUBLE_EQ(cs.smclkHz(), 3e6);

    const int tune = tuneFromTlv(30e6);
    ASSERT_GT(tune, 0);
    ASSERT_LT(tune, 512);
    cs.write(ClockSystem::kKey, 4, 0x695A);
    cs.write(ClockSystem::kCtl0, 4, (4u << 16) | static_cast<std::uint32_t>(tune));
    cs.write(ClockSystem::kKey, 4, 0);
    EXPECT_NEAR(cs.mclkHz(), 30e6, 30e6 * 0.005);
    EXPECT_DOUBLE_EQ(clock.mclkHz(), cs.mclkHz()) << "the clock follows MCLK";
    EXPECT_DOUBLE_EQ(cs.smclkHz(), cs.mclkHz());
    EXPECT_TRUE(reporter.models.empty());

    // Negative tune values lower the frequency; writes while locked change nothing.
    cs.write(ClockSystem::kCtl0, 4, (4u << 16) | 0x3FFu);
    EXPECT_NEAR(cs.mclkHz(), 30e6, 30e6 * 0.005);
    EXPECT_FALSE(reporter.models.empty());
    EXPECT_LT(ClockSystem::dcoFrequency(4, -1, false), 24e6);
}

TEST(ClockSystemModel, DividersAndTlvLayout) {
    Clock clock;
    FakeReporter reporter;
    ClockSystem cs(clock, reporter);
    cs.write(ClockSystem::kKey, 4, 0x695A);
    cs.write(ClockSystem::kCtl1, 4, 0x10010033);  // DIVM /2, DIVS /2
    EXPECT_DOUBLE_EQ(cs.mclkHz(), 1.5e6);
    EXPECT_DOUBLE_EQ(cs.smclkHz(), 1.5e6);
    EXPECT_DOUBLE_EQ(clock.mclkHz(), 1.5e6);
    const auto tlv = ClockSystem::tlvImage();
    EXPECT_EQ(tlvWord(tlv, ClockSystem::kTlvCsCalTag), 3u);
    EXPECT_GT(tlvFloat(tlv, ClockSystem::kTlvDcoIrConstKRsel04), 0.0f);
}

TEST(PowerModels, OneWarningEachWhenMclkOutrunsVcoreAndWaitStates) {
    Clock clock;
    FakeReporter reporter;
    ClockSystem cs(clock, reporter);
    std::vector<std::string> warnings;
    Pcm pcm(cs, reporter, [&](const std::string& w) { warnings.push_back(w); });
    Flctl flctl(cs, pcm, reporter, [&](const std::string& w) { warnings.push_back(w); });
    cs.write(ClockSystem::kKey, 4, 0x695A);
    cs.write(ClockSystem::kCtl0, 4, (4u << 16) | static_cast<std::uint32_t>(tuneFromTlv(30e6)));
    cs.write(ClockSystem::kCtl0, 4, (4u << 16) | static_cast<std::uint32_t>(tuneFromTlv(31e6)));
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("core voltage level 0"), std::string::npos);
    EXPECT_NE(warnings[1].find("wait state"), std::string::npos);

    // At VCORE1 with two wait states 30 MHz is within limits.
    Clock clock2;
    ClockSystem cs2(clock2, reporter);
    std::vector<std::string> none;
    Pcm pcm2(cs2, reporter, [&](const std::string& w) { none.push_back(w); });
    Flctl flctl2(cs2, pcm2, reporter, [&](const std::string& w) { none.push_back(w); });
    pcm2.write(Pcm::kCtl0, 4, 0x695A0001);
    EXPECT_EQ(pcm2.vcoreLevel(), 1u);
    flctl2.write(Flctl::kBank0RdCtl, 4, 0x2000);
    flctl2.write(Flctl::kBank1RdCtl, 4, 0x2000);
    cs2.write(ClockSystem::kKey, 4, 0x695A);
    cs2.write(ClockSystem::kCtl0, 4, (4u << 16) | static_cast<std::uint32_t>(tuneFromTlv(30e6)));
    EXPECT_TRUE(none.empty());
}

// A core-voltage change that takes time: CPM follows only at its end, and
// PMR_BUSY is set from its own start on; MCLK raised meanwhile is over the limit.
TEST(PowerModels, CoreVoltageChangeTakesItsTransitionTime) {
    constexpr Picos kUs = kPicosPerSecond / 1'000'000;
    struct Case {
        Picos busyDelay;
        bool busyAtOnce;
    };
    for (const Case c : {Case{0, true}, Case{10 * kUs, false}}) {
        Clock clock;
        FakeReporter reporter;
        ClockSystem cs(clock, reporter);
        std::vector<std::string> warnings;
        Pcm pcm(clock, {100 * kUs, c.busyDelay}, cs, reporter,
                [&](const std::string& w) { warnings.push_back(w); });
        pcm.write(Pcm::kCtl0, 4, 0x695A0001);
        EXPECT_EQ(pcm.read(Pcm::kCtl0, 4) & 0x0F, 1u) << "AMR as requested";
        EXPECT_EQ((pcm.read(Pcm::kCtl0, 4) >> 8) & 0x3F, 0u) << "CPM still level 0";
        EXPECT_EQ((pcm.read(Pcm::kCtl1, 4) & 0x100) != 0, c.busyAtOnce);
        runUntil(clock, 50 * kUs);
        EXPECT_EQ(pcm.read(Pcm::kCtl1, 4) & 0x100, 0x100u);
        cs.write(ClockSystem::kKey, 4, 0x695A);
        cs.write(ClockSystem::kCtl0, 4, (4u << 16) | static_cast<std::uint32_t>(tuneFromTlv(30e6)));
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("core voltage level 0"), std::string::npos);
        runUntil(clock, 101 * kUs);
        EXPECT_EQ((pcm.read(Pcm::kCtl0, 4) >> 8) & 0x3F, 1u);
        EXPECT_EQ(pcm.read(Pcm::kCtl1, 4) & 0x100, 0u);
        EXPECT_EQ(pcm.vcoreLevel(), 1u);
    }
}

// A control write without the key changes nothing; a refused request keeps the
// old mode and raises AM_INVALID_TR, which CLRIFG clears and IFG does not take.
TEST(PowerModels, KeyRefusalAndFlagClear) {
    Clock clock;
    FakeReporter reporter;
    ClockSystem cs(clock, reporter);
    Pcm pcm(clock, {0, 0, 1}, cs, reporter, [](const std::string&) {});
    pcm.write(Pcm::kCtl0, 4, 0x12340001);
    EXPECT_EQ(pcm.read(Pcm::kCtl0, 4), 0xA5960000u) << "no key: ignored";
    EXPECT_EQ(pcm.read(Pcm::kCtl1, 4), 0xA5960000u);
    pcm.write(Pcm::kCtl0, 4, 0x695A0001);  // refused: the first request
    EXPECT_EQ(pcm.read(Pcm::kCtl0, 4), 0xA5960000u) << "AMR back to the current mode";
    EXPECT_EQ(pcm.read(Pcm::kIfg, 4), 0x4u);
    pcm.write(Pcm::kIfg, 4, 0x4u);  // IFG itself is read-only
    EXPECT_EQ(pcm.read(Pcm::kIfg, 4), 0x4u);
    pcm.write(Pcm::kClrIfg, 4, 0x4u);
    EXPECT_EQ(pcm.read(Pcm::kIfg, 4), 0u);
    EXPECT_EQ(pcm.read(Pcm::kClrIfg, 4), 0u);
    pcm.write(Pcm::kCtl0, 4, 0x695A0001);
    EXPECT_EQ(pcm.read(Pcm::kCtl0, 4), 0xA5960101u) << "carried out: AMR and CPM at level 1";
    EXPECT_EQ(reporter.models,
              (std::vector<std::string>{"PCM (write without key, ignored)", "PCM"}));
}

// DCOTUNE is a signed 10-bit field: from 0x200 (-512) up to 0x3FF (-1) it tunes
// below the range's centre, by the same formula a firmware solves for its tune.
TEST(ClockSystemModel, NegativeDcoTuneRunsBelowTheCentre) {
    struct Case {
        std::uint32_t field;
        int tune;
    };
    double last = 0.0;
    for (const Case c : {Case{0x200, -512}, Case{0x300, -256}, Case{0x3FF, -1}, Case{0x000, 0},
                         Case{0x001, 1}, Case{0x1FF, 511}}) {
        Clock clock;
        FakeReporter reporter;
        ClockSystem cs(clock, reporter);
        std::vector<std::string> reports;
        cs.setLimitReport([&](const std::string& w) { reports.push_back(w); });
        cs.write(ClockSystem::kKey, 4, 0x695A);
        cs.write(ClockSystem::kCtl0, 4, (4u << 16) | c.field);
        EXPECT_DOUBLE_EQ(cs.mclkHz(), ClockSystem::dcoFrequency(4, c.tune, false)) << c.tune;
        EXPECT_EQ(cs.mclkHz() < 24e6, c.tune < 0) << c.tune;
        EXPECT_GT(cs.mclkHz(), last) << "the frequency rises with the tune, at " << c.tune;
        last = cs.mclkHz();
        EXPECT_DOUBLE_EQ(clock.mclkHz(), cs.mclkHz());
        EXPECT_EQ(reports.empty(), c.tune != 511) << c.tune;  // 511 lies above 32 MHz
        EXPECT_EQ(cs.read(ClockSystem::kCtl0, 4) & 0x3FFu, c.field);
    }
    // A target below the centre takes a negative tune, which gives it.
    Clock clock;
    FakeReporter reporter;
    ClockSystem cs(clock, reporter);
    const int tune = tuneFromTlv(20e6);
    ASSERT_LT(tune, 0);
    cs.write(ClockSystem::kKey, 4, 0x695A);
    cs.write(ClockSystem::kCtl0, 4, (4u << 16) | (static_cast<std::uint32_t>(tune) & 0x3FFu));
    EXPECT_NEAR(cs.mclkHz(), 20e6, 20e6 * 0.005);
}

// The DCO's own error moves every clock it feeds; a tune outside the range is reported.
TEST(ClockSystemModel, DcoErrorAndRangeLimit) {
    Clock clock;
    FakeReporter reporter;
    ClockSystem cs(clock, reporter);
    std::vector<std::string> reports;
    cs.setLimitReport([&](const std::string& w) { reports.push_back(w); });
    cs.setDcoError(-2.5);
    cs.write(ClockSystem::kKey, 4, 0x695A);
    cs.write(ClockSystem::kCtl0, 4, (4u << 16) | static_cast<std::uint32_t>(tuneFromTlv(30e6)));
    EXPECT_NEAR(cs.mclkHz(), 30e6 * 0.975, 30e6 * 0.001);
    EXPECT_DOUBLE_EQ(clock.mclkHz(), cs.mclkHz());
    EXPECT_TRUE(reports.empty());
    cs.write(ClockSystem::kCtl0, 4, (4u << 16) | 511u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("outside range 4"), std::string::npos) << reports[0];
}

TEST(WatchdogModel, ResetsOnWrongPasswordByteWriteOrWhenNeverHeld) {
    struct Case {
        const char* what;
        std::uint32_t offset;
        unsigned size;  // 0: no write
        std::uint32_t value;
        const char* reset;  // what the reset says; nullptr: none
    };
    for (const Case c : {
             Case{"held with the password", WdtA::kCtl, 2, 0x5A80, nullptr},
             Case{"wrong password", WdtA::kCtl, 2, 0x1280, "password violation"},
             Case{"never held", 0, 0, 0, "never held"},
             Case{"a byte to CTL's low half", WdtA::kCtl, 1, 0x80, "1-byte access (0x80)"},
             Case{"a byte to CTL's high half", WdtA::kCtl + 1, 1, 0x5A, "1-byte access (0x5A)"},
             Case{"a word over CTL", WdtA::kCtl, 4, 0x5A80, "4-byte access"},
         }) {
        Clock clock(3e6);
        FakeClocks clocks;
        clocks.smclk = 3e6;
        FakeLines lines;
        FakeReporter reporter;
        std::vector<std::string> resets;
        WdtA wdt(clock, clocks, IrqLines(lines, chip::kWatchdog), reporter,
                 [&](const std::string& w) { resets.push_back(w); });
        if (c.size != 0) {
            wdt.write(c.offset, c.size, c.value);
        }
        if (c.reset == nullptr) {
            EXPECT_TRUE(wdt.held()) << c.what;
            EXPECT_EQ(wdt.read(WdtA::kCtl, 2), 0x6980u) << c.what;
            EXPECT_EQ(wdt.read(WdtA::kCtl + 1, 1), 0x69u) << "the password reads 0x69";
        }
        runUntil(clock, us(11000));  // past 2^15 cycles of 3 MHz
        ASSERT_EQ(resets.empty(), c.reset == nullptr) << c.what;
        if (c.reset != nullptr) {
            EXPECT_NE(resets[0].find(c.reset), std::string::npos) << c.what << ": " << resets[0];
        }
        EXPECT_TRUE(reporter.models.empty()) << c.what;
    }
}

TEST(SysCtlModel, BankEnableTakesEveryBankBelow) {
    FakeReporter reporter;
    SysCtl sysctl(reporter);
    sysctl.write(SysCtl::kSramBankEn, 4, 0x80);
    EXPECT_EQ(sysctl.read(SysCtl::kSramBankEn, 4), 0x000100FFu);
    sysctl.write(SysCtl::kSramBankEn, 4, 0x04);
    EXPECT_EQ(sysctl.highestSramBank(), 2u);
    sysctl.write(0x00, 4, 0x1);  // reboot control: not modelled, reported
    EXPECT_EQ(reporter.models.size(), 1u);
}

}  // namespace
}  // namespace emu::test
