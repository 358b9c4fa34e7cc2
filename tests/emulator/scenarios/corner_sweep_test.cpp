// The instrument across silicon corners: the scenarios that matter, each run
// on boards that differ wherever the chip's documentation lets them (every key
// at its extremes, and seeded random combinations). Whatever the corner, the
// instrument must behave the same; only timing may move, by what the corner
// itself explains.
#include <gtest/gtest.h>

#include "chip_address.h"
#include "instrument.h"
#include "protocol/link.h"

namespace scenario {
namespace {

constexpr std::uint32_t kTxbuf = emu::test::registerAt(emu::chip::kUart, emu::EusciA::kTxbuf);
constexpr std::uint32_t kTimerValue =
    emu::test::registerAt(emu::chip::kTimer32, emu::Timer32::kValue);  // timer 1

struct Corner {
    std::string name;
    emu::Silicon silicon;
};

void PrintTo(const Corner& c, std::ostream* os) {
    *os << c.name << " (" << emu::describeSilicon(c.silicon) << ")";
}

Corner corner(std::string name, const std::string& text) {
    Corner c{std::move(name), {}};
    emu::applySilicon(text, c.silicon);
    return c;
}

Corner randomCorner(std::uint64_t seed) {
    return {"Random" + std::to_string(seed), emu::randomSilicon(seed)};
}

std::vector<Corner> corners() {
    return {
        corner("Default", ""),
        corner("RisingEdgeAtReset", "ies=0"),
        corner("RandomEdgeAtReset", "ies=random"),
        corner("OutputsHighAtReset", "out=1"),
        corner("RandomSram", "sram=random"),
        corner("SlowPullUp", "pullup-rise=1ms"),
        corner("SlowPullUpRisingEdge", "pullup-rise=1ms,p1ies=0"),
        corner("SlowCoreVoltage", "pmr=1ms"),
        corner("LateBusyFlag", "pmr=1ms,pmr-busy=100us"),
        corner("BusyFlagNeverSeen", "pmr=100us,pmr-busy=100us"),
        corner("DcoSlow", "dco=-2.5"),
        corner("DcoFast", "dco=2.5"),
        corner("StartAfterBitClock", "tx-start=1bit"),
        corner("BusyAtStartBit", "busy=startbit"),
        corner("BusyAtStartBitLate", "tx-start=1bit,busy=startbit"),
        corner("RxFlagMidStop", "rxifg=stop-mid"),
        corner("FarEndSlow", "far-baud=-2.5"),
        corner("FarEndFast", "far-baud=2.5"),
        corner("ClocksApart", "dco=-1.5,far-baud=1.5"),
        randomCorner(1),
        randomCorner(2),
        randomCorner(3),
        randomCorner(4),
    };
}

// Late enough for the slowest bring-up of the table (a millisecond's wait for the
// core voltage, then a millisecond's pull-up rise).
constexpr Picos kArmAt = 5 * kMs, kPressAt = 7 * kMs;

class Sweep : public testing::TestWithParam<Corner> {
  protected:
    Options options(Picos turnaround = 250 * kUs) const {
        return {.turnaround = turnaround, .silicon = GetParam().silicon};
    }
};

TEST_P(Sweep, Conversation) {
    Instrument in(options());
    in.runFor(kArmAt - 100 * kUs);
    EXPECT_FALSE(in.board.ledOn()) << "LED off until armed";
    in.sendAt(kArmAt, "B");
    in.runFor(kPressAt - kArmAt);
    ASSERT_EQ(in.echoes.size(), 1u);
    EXPECT_TRUE(in.board.ledOn());
    EXPECT_TRUE(in.pings.empty()) << "no ping before a press";
    in.pressAt(kPressAt);
    in.runUntilReports(8);
    ASSERT_EQ(in.reports.size(), 8u);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(in.pings[k], k + 1);
        EXPECT_TRUE(wellFormed(in.reports[k].text)) << in.reports[k].text;
        EXPECT_EQ(in.reports[k].digit, static_cast<char>(protocol::answerFor(in.pings[k])));
    }
    EXPECT_EQ(in.received[0], 'B');
    EXPECT_TRUE(in.garbage.empty());
}

TEST_P(Sweep, BurstsRiseAndWrap) {
    Instrument in(options());
    in.sendAt(kArmAt, "B");
    in.pressAt(kPressAt);
    in.runUntilReports(264);
    ASSERT_EQ(in.reports.size(), 264u);
    for (std::size_t k = 0; k < 264; ++k) {
        ASSERT_EQ(in.pings[k], static_cast<std::uint8_t>(k + 1)) << "ping " << k;
        ASSERT_EQ(in.reports[k].digit, static_cast<char>(protocol::answerFor(in.pings[k])))
            << "report " << k;
    }
    EXPECT_TRUE(in.garbage.empty());
}

// The pull-up's own rise at bring-up is no press, whichever edge the port held.
TEST_P(Sweep, ArmingWithoutAPressSendsNoPing) {
    Instrument in(options());
    in.sendAt(kArmAt, "B");
    in.runFor(30 * kMs);
    EXPECT_EQ(in.echoes.size(), 1u);
    EXPECT_TRUE(in.pings.empty());
}

TEST_P(Sweep, PressBeforeArmingStartsBurstsOnArming) {
    Instrument in(options());
    in.pressAt(kArmAt - 2 * kMs);
    in.releaseAt(kArmAt - 1900 * kUs);
    in.runFor(kArmAt);
    EXPECT_TRUE(in.received.empty());
    in.sendAt(kArmAt, "B");
    in.runUntilReports(3, 40 * kMs);
    ASSERT_EQ(in.reports.size(), 3u);
    EXPECT_EQ(in.pings.front(), 1);
}

// The press starts the bursts, not the release; a release then changes nothing.
TEST_P(Sweep, PressNotReleaseStartsTheBursts) {
    Instrument in(options());
    in.sendAt(kArmAt, "B");
    in.pressAt(kPressAt);
    in.releaseAt(kPressAt + 50 * kMs);
    in.runFor(kPressAt + 900 * kUs);
    ASSERT_FALSE(in.board.fault());
    ASSERT_EQ(in.pings.size(), 1u) << "the first ping follows the press";
    in.sendAt(kPressAt + 20 * kMs, "S");
    in.runFor(100 * kMs);
    EXPECT_EQ(in.pings.size(), 8u) << "the release started no burst";
}

TEST_P(Sweep, CommandMidBurstLetsTheBurstEnd) {
    for (const char command : {'S', 'B'}) {
        Instrument in(options());
        in.sendAt(kArmAt, "B");
        in.pressAt(kPressAt);
        in.runUntilReports(3);
        in.board.farEnd().send(static_cast<std::uint8_t>(command));
        in.runFor(200 * kMs);
        EXPECT_EQ(in.pings.size(), 8u) << command;
        EXPECT_EQ(in.reports.size(), 8u) << command;
        EXPECT_EQ(in.board.ledOn(), command == 'B') << command;
    }
}

// A far-end byte landing anywhere around the main loop's write of a ping: the
// receive handler sends too, and no byte may be lost or overwritten.
TEST_P(Sweep, ByteAroundAPingWriteLosesNothing) {
    Picos pingWrite = 0;
    {
        Instrument in(options());
        in.board.recordAccesses(true);
        in.sendAt(kArmAt, "B");
        in.pressAt(kPressAt);
        in.runUntilReports(1);
        for (const auto& a : in.board.accesses()) {
            if (a.write && a.address == kTxbuf && a.value == 2 && pingWrite == 0) {
                pingWrite = a.time;
            }
        }
        ASSERT_GT(pingWrite, 0u);
    }
    // A byte lands about one character after its start bit.
    const Picos character = 10 * emu::kPicosPerSecond / 24000;
    for (Picos at = pingWrite - character - 30 * kUs; at <= pingWrite - character + 30 * kUs;
         at += 750 * 1000) {
        Instrument in(options());
        in.sendAt(kArmAt, "B");
        in.pressAt(kPressAt);
        in.sendAt(at, "B");
        in.runFor(at + 10 * kMs - in.board.clock().now());
        ASSERT_FALSE(in.board.fault()) << in.board.fault()->message;
        EXPECT_EQ(in.echoes.size(), 2u) << "far-end byte at " << at;
        ASSERT_GE(in.pings.size(), 2u) << "far-end byte at " << at;
        EXPECT_EQ(in.pings[1], 2) << "far-end byte at " << at;
        EXPECT_TRUE(in.garbage.empty()) << "far-end byte at " << at;
    }
}

// The round trip at zero turnaround: the ping at the far end's bit rate (its
// receiver times it) plus the answer at the board's (the module's receiver
// times it), in ticks of the board's own clock; a start bit held back for the
// bit clock adds up to a bit, a flag raised mid-stop takes half a bit off.
// Behind a report line a ping waits up to two characters more.
TEST_P(Sweep, ZeroTurnaroundTiming) {
    const emu::Silicon& s = GetParam().silicon;
    Instrument in(options(0));
    in.board.recordAccesses(true);
    in.sendAt(kArmAt, "B");
    in.pressAt(kPressAt);
    in.runUntilReports(8);
    std::vector<double> ticks;
    for (const auto& a : in.board.accesses()) {
        if (!a.write && a.address == kTimerValue) {
            ticks.push_back(0xFFFFFFFFu - a.value);
        }
    }
    ASSERT_EQ(ticks.size(), 8u);
    const double tick = 256.0 / in.board.cs().mclkHz();
    const double bit = in.board.uart().bitSeconds() / tick;
    const double farBit = 1.0 / (24000.0 * (1.0 + s.farBaudPercent / 100.0)) / tick;
    const double early = s.rxifg == emu::Silicon::RxIfg::StopMid ? bit / 2 : 0.0;
    const double late = s.txStart == emu::Silicon::TxStart::OneBit ? bit : 0.0;
    const double floor = 10 * farBit + 10 * bit - early;
    EXPECT_GE(ticks[0], floor - 1);
    EXPECT_LE(ticks[0], floor + late + 3);
    for (std::size_t k = 1; k < 8; ++k) {
        EXPECT_GT(ticks[k], floor) << "ping " << k << " waits behind CR LF";
        EXPECT_LE(ticks[k], floor + 20 * bit + late + 3) << "ping " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Corners, Sweep, testing::ValuesIn(corners()),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace scenario
