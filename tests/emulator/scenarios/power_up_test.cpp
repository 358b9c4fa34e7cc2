// Bring-up on chips whose power control or calibration data do not behave:
// the core-voltage request refused or never answered, and the clock system's
// calibration block missing or damaged in the device descriptor.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <optional>

#include "chip_address.h"
#include "instrument.h"

namespace scenario {
namespace {

namespace chip = emu::chip;
using emu::ClockSystem, emu::test::registerAt;

constexpr std::uint32_t kPcmIfg = registerAt(chip::kPcm, emu::Pcm::kIfg);
constexpr std::uint32_t kAmInvalidTransition = 1u << 2;
constexpr std::uint32_t kCsCtl0 = registerAt(chip::kClockSystem, ClockSystem::kCtl0);
// The clock system's calibration words in the device descriptor.
constexpr std::uint32_t kTlvCsCalTag = registerAt(chip::kDescriptor, ClockSystem::kTlvCsCalTag),
                        kTlvCsCalLen = registerAt(chip::kDescriptor, ClockSystem::kTlvCsCalLen),
                        kTlvFcal04 =
                            registerAt(chip::kDescriptor, ClockSystem::kTlvDcoIrFcalRsel04),
                        kTlvConstK04 =
                            registerAt(chip::kDescriptor, ClockSystem::kTlvDcoIrConstKRsel04);
// The image's attempts at the core-voltage change.
constexpr unsigned kRequestAttempts = 4;

std::uint32_t word(emu::Board& board, std::uint32_t address) {
    std::uint32_t v = 0;
    EXPECT_TRUE(board.cpu().readMemory(address, &v, 4)) << std::hex << address;
    return v;
}

bool pcIn(emu::Board& board, const char* function) {
    const auto at = board.symbolAddress(function);
    const auto size = board.symbolSize(function);
    if (!at || !size) {
        ADD_FAILURE() << "no symbol " << function;
        return false;
    }
    const std::uint32_t pc = board.cpu().pc();
    return pc >= (*at & ~1u) && pc < (*at & ~1u) + *size;
}

// The DCOTUNE of the image's switch to range 4 (30 MHz).
std::optional<int> range4Tune(const emu::Board& board) {
    std::optional<int> tune;
    for (const auto& a : board.accesses()) {
        if (a.write && a.address == kCsCtl0 && ((a.value >> 16) & 7) == 4) {
            tune = static_cast<int>(a.value << 22) >> 22;  // signed 10-bit field
        }
    }
    return tune;
}

long tuneFor30MHz(double k, double fcal) {
    return std::lround(8.0 * (1.0 + k * (768.0 - fcal)) * (30e6 - 24e6) / (30e6 * k));
}

void expectWorkingLink(Instrument& in, const std::string& what) {
    in.sendAt(in.board.clock().now() + 1 * kMs, "B");
    in.pressAt(in.board.clock().now() + 2 * kMs);
    in.runUntilReports(2, in.board.clock().now() + 200 * kMs);
    ASSERT_FALSE(in.board.fault()) << what << ": " << in.board.fault()->message;
    EXPECT_EQ(in.echoes.size(), 1u) << what;
    EXPECT_EQ(in.reports.size(), 2u) << what;
    EXPECT_TRUE(in.garbage.empty()) << what;
    EXPECT_NEAR(in.board.cs().mclkHz(), 30e6, 30e6 * 0.005) << what;
    EXPECT_NEAR(in.board.uart().bitSeconds(), 1.0 / 24000.0, 0.005 / 24000.0) << what;
}

// A refusal is answered by asking again; the slowest change the corners play
// is waited out, refused or not.
TEST(CoreVoltage, RefusedRequestsAreMadeAgain) {
    struct Case {
        const char* corner;
        unsigned refusals;
        Picos upBy;  // bring-up done by then
    };
    for (const Case c : {Case{"pmr-refuse=1", 1, 2 * kMs}, Case{"pmr-refuse=3", 3, 2 * kMs},
                         Case{"pmr-refuse=3,pmr=1ms,pmr-busy=500us", 3, 6 * kMs},
                         Case{"pmr=100ms,pmr-busy=100ms", 0, 102 * kMs},
                         Case{"pmr-refuse=2,pmr=100ms", 2, 302 * kMs}}) {
        Options o;
        emu::applySilicon(c.corner, o.silicon);
        Instrument in(o);
        in.runFor(c.upBy);
        EXPECT_EQ(in.board.pcm().vcoreLevel(), 1u) << c.corner;
        EXPECT_EQ(in.board.pcm().refusals(), c.refusals) << c.corner;
        expectWorkingLink(in, c.corner);
    }
}

// When every attempt is refused, or the change never ends, the image stops
// before raising the clock: it never runs 30 MHz on the low core voltage, and
// sends nothing. A debugger finds it in coreVoltageRefused, and the flag says
// which of the two it was.
TEST(CoreVoltage, GivesUpInADocumentedEndState) {
    struct Case {
        const char* what;
        emu::Silicon silicon;
        unsigned refusals;
        bool flag;
    };
    emu::Silicon refuseFour, refuseAlways, neverEnds;
    emu::applySilicon("pmr-refuse=4", refuseFour);
    emu::applySilicon("pmr-refuse=always", refuseAlways);
    // Beyond what --silicon takes: a change that outlasts every bound.
    neverEnds.pmr = 1000 * emu::kPicosPerSecond;
    for (const Case& c : {Case{"pmr-refuse=4", refuseFour, kRequestAttempts, true},
                          Case{"pmr-refuse=always", refuseAlways, kRequestAttempts, true},
                          Case{"change never ends", neverEnds, 0, false}}) {
        Options o;
        o.silicon = c.silicon;
        Instrument in(o);
        in.sendAt(1 * kMs, "B");
        in.sendAt(1500 * kMs, "B");
        in.runFor(2 * emu::kPicosPerSecond);
        ASSERT_FALSE(in.board.fault()) << c.what << ": " << in.board.fault()->message;
        EXPECT_TRUE(pcIn(in.board, "_ZN12_GLOBAL__N_118coreVoltageRefusedEv")) << c.what;
        EXPECT_EQ(in.board.pcm().refusals(), c.refusals) << c.what;
        EXPECT_EQ(in.board.pcm().vcoreLevel(), 0u) << c.what;
        EXPECT_EQ((word(in.board, kPcmIfg) & kAmInvalidTransition) != 0, c.flag) << c.what;
        EXPECT_NEAR(in.board.cs().mclkHz(), 3e6, 3e6 * 0.001) << c.what;
        EXPECT_TRUE(in.received.empty()) << c.what;
    }
}

// Without the device's calibration the nominal constants give the tune: on the
// emulated chip, whose constants are the nominal ones, the link is as good as
// with the calibration.
TEST(Calibration, MissingCalibrationTakesTheNominalTune) {
    for (const char* tlv : {"tlv=erased", "tlv=zero"}) {
        Options o;
        emu::applySilicon(tlv, o.silicon);
        Instrument in(o);
        in.board.recordAccesses(true);
        in.runFor(2 * kMs);
        EXPECT_EQ(range4Tune(in.board), tuneFor30MHz(0.02, 600.0)) << tlv;
        expectWorkingLink(in, tlv);
    }
}

// The calibration words are used only under a present clock-system block: a
// chip's own constants (here other than nominal) give the tune, but an erased
// or zero tag, or a length short of the words read, leaves them unused.
TEST(Calibration, BlockTagAndLengthDecideWhetherTheWordsAreUsed) {
    constexpr std::uint32_t kFcal = 640;
    constexpr float kConstK = 0.019f;
    struct Case {
        const char* what;
        std::uint32_t tag;
        std::uint32_t length;
        long tune;
    };
    const long own = tuneFor30MHz(kConstK, kFcal), nominal = tuneFor30MHz(0.02, 600.0);
    ASSERT_NE(own, nominal);
    for (const Case& c :
         {Case{"block present", 3, 16, own}, Case{"length exact", 3, 8, own},
          Case{"tag erased", 0xFFFFFFFF, 16, nominal}, Case{"tag zero", 0, 16, nominal},
          Case{"length short", 3, 7, nominal}, Case{"length erased", 3, 0xFFFFFFFF, nominal}}) {
        Instrument in;
        const std::uint32_t k = std::bit_cast<std::uint32_t>(kConstK);
        ASSERT_TRUE(in.board.writeMemory(kTlvFcal04, &kFcal, 4));
        ASSERT_TRUE(in.board.writeMemory(kTlvConstK04, &k, 4));
        ASSERT_TRUE(in.board.writeMemory(kTlvCsCalTag, &c.tag, 4));
        ASSERT_TRUE(in.board.writeMemory(kTlvCsCalLen, &c.length, 4));
        in.board.recordAccesses(true);
        in.runFor(2 * kMs);
        ASSERT_FALSE(in.board.fault()) << c.what << ": " << in.board.fault()->message;
        EXPECT_EQ(range4Tune(in.board), c.tune) << c.what;
    }
}

}  // namespace
}  // namespace scenario
