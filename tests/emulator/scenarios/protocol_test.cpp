// The link protocol as the far end sees it: arming, bursts, disarming, the
// bytes the instrument ignores, a silent far end, repeated digits, bounce.
#include <gtest/gtest.h>

#include "instrument.h"
#include "protocol/link.h"

namespace scenario {
namespace {

// At 24000 baud a ten-bit frame lasts about 0.42 ms, so "B" sent at 1 ms and its echo are both
// over by about 1.83 ms. Stopping at 1.9 ms therefore sees the echo while the press at 2 ms is
// still to come.
TEST(Protocol, ConversationArmsPingsAndReports) {
    Instrument in;
    in.arm();
    in.runFor(1900 * kUs);
    ASSERT_EQ(in.echoes.size(), 1u);
    EXPECT_TRUE(in.board.ledOn());
    EXPECT_TRUE(in.pings.empty()) << "no ping before a press";

    in.pressAt(2 * kMs);
    in.runUntilReports(8);
    ASSERT_EQ(in.reports.size(), 8u);
    ASSERT_GE(in.pings.size(), 8u);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(in.pings[k], k + 1);
        const auto& line = in.reports[k].text;
        EXPECT_TRUE(wellFormed(line)) << line;
        EXPECT_EQ(line[0], static_cast<char>(protocol::answerFor(in.pings[k])));
    }
    // The bytes on the wire: echo, then ping, line, ping, line... with CR LF.
    EXPECT_EQ(in.received[0], 'B');
    EXPECT_EQ(in.received[1], 1);
    // Bytes 2 to 17 are the first report line: 14 characters of text plus CR LF, directly after
    // the echo and ping 1.
    const std::string first(in.received.begin() + 2, in.received.begin() + 18);
    EXPECT_EQ(first, in.reports[0].text + "\r\n");
    EXPECT_TRUE(in.garbage.empty());
}

// One press is enough for 33 bursts of eight, 264 pings. The 8-bit value wraps on the way: k = 255
// expects ping 0 and k = 256 expects 1 again, with the answer digit still following the ping
// value.
TEST(Protocol, PingValuesRiseAcrossBurstsAndWrap) {
    Instrument in;
    in.armAndPress();
    in.runUntilReports(264);
    ASSERT_GE(in.pings.size(), 264u);
    for (std::size_t k = 0; k < 264; ++k) {
        ASSERT_EQ(in.pings[k], static_cast<std::uint8_t>(k + 1)) << "ping " << k;
        ASSERT_EQ(in.reports[k].digit, static_cast<char>(protocol::answerFor(in.pings[k])))
            << "report " << k;
    }
    EXPECT_TRUE(in.garbage.empty());
}

TEST(Protocol, PressBeforeArmingStartsBurstsOnArming) {
    Instrument in;
    in.pressAt(500 * kUs);
    in.releaseAt(600 * kUs);
    // Stops at 0.9 ms, with the button already released and "B" not yet sent, so the bursts that
    // follow come from a remembered press.
    in.runFor(900 * kUs);
    EXPECT_TRUE(in.received.empty());
    in.arm();
    in.runUntilReports(3, 40 * kMs);
    EXPECT_EQ(in.reports.size(), 3u);
    EXPECT_EQ(in.pings.front(), 1);
}

// ledAfter also tells whether the instrument is still armed, and so picks what the second press
// must do.
struct MidBurstCase {
    const char* name;
    char command;
    bool ledAfter;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MidBurstCase.
void PrintTo(const MidBurstCase& c, std::ostream* os) {
    *os << c.name << " ('" << c.command << "', LED " << (c.ledAfter ? "on" : "off") << " after)";
}

class CommandMidBurst : public testing::TestWithParam<MidBurstCase> {};

TEST_P(CommandMidBurst, BurstRunsToItsEighthPingThenStops) {
    const auto& c = GetParam();
    Instrument in;
    in.armAndPress();
    in.runUntilReports(3);
    in.board.farEnd().send(static_cast<std::uint8_t>(c.command));
    // The five measurements left take about 8 ms each, so most of the 200 ms is silence in which a
    // further burst would show.
    in.runFor(200 * kMs);
    EXPECT_EQ(in.pings.size(), 8u);
    EXPECT_EQ(in.reports.size(), 8u);
    EXPECT_EQ(in.board.ledOn(), c.ledAfter);
    EXPECT_EQ(in.echoes.size(), c.command == 'B' ? 2u : 1u);
    // A new press starts the next burst again while armed.
    in.board.button().release();
    in.runFor(1 * kMs);
    in.board.button().press();
    in.runFor(100 * kMs);
    if (c.ledAfter) {
        // Eight old pings plus one would only prove a start; a tenth shows that the new burst goes
        // on past its first answer.
        EXPECT_GT(in.pings.size(), 9u);
    } else {
        EXPECT_EQ(in.pings.size(), 8u);
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandMidBurst,
                         testing::Values(MidBurstCase{"Disarm", 'S', false},
                                         MidBurstCase{"Rearm", 'B', true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Protocol, BytesOutsideTheTableAreIgnored) {
    Instrument in;
    // The explicit length keeps the bytes from the embedded NUL onwards; without it the string
    // would end after "\n".
    in.sendAt(1 * kMs, std::string("09b\r\n\x00\xFFs", 8));
    in.runFor(10 * kMs);
    EXPECT_TRUE(in.received.empty());
    EXPECT_FALSE(in.board.ledOn());
    in.arm();
    in.runFor(10 * kMs);
    ASSERT_EQ(in.received.size(), 1u);
    EXPECT_EQ(in.received[0], 'B');
    // Armed, they change nothing either: no ping without a press.
    in.board.farEnd().send("09b\r");
    in.runFor(10 * kMs);
    EXPECT_EQ(in.received.size(), 1u);
    EXPECT_TRUE(in.board.ledOn());
}

TEST(Protocol, SilentFarEndHoldsTheBurstUntilADigit) {
    Instrument in({.silent = true});
    in.armAndPress();
    in.runFor(100 * kMs);
    ASSERT_EQ(in.pings.size(), 1u);
    EXPECT_TRUE(in.reports.empty());
    // "B" and "S" are handled meanwhile but do not end the wait.
    in.board.farEnd().send("SB");
    // One echo is from arming and one from this "B"; "S" sends nothing back.
    in.runFor(10 * kMs);
    EXPECT_EQ(in.pings.size(), 1u);
    EXPECT_EQ(in.echoes.size(), 2u);
    in.board.farEnd().send('5');
    in.runUntilReports(1);
    ASSERT_EQ(in.reports.size(), 1u);
    EXPECT_EQ(in.reports[0].digit, '5');
    // Skips the digit and the ';' to leave the seconds.
    const double s = std::stod(in.reports[0].text.substr(2));
    EXPECT_NEAR(s, 0.110, 0.002);  // from the ping at ~2.4 ms to the digit at ~112 ms
    in.runFor(5 * kMs);
    EXPECT_EQ(in.pings.size(), 2u) << "the next ping follows the report";
}

TEST(Protocol, DigitWithNoPingOutstandingReportsTheHeldTimeAgain) {
    Instrument in;
    in.armAndPress();
    in.runUntilReports(2);
    in.board.farEnd().send('S');
    in.runFor(100 * kMs);
    ASSERT_EQ(in.reports.size(), 8u);
    // Kept from the ';' on, since the new line differs only in its leading digit.
    const std::string held = in.reports.back().text.substr(1);
    in.board.farEnd().send('3');
    in.runFor(20 * kMs);
    ASSERT_EQ(in.reports.size(), 9u);
    EXPECT_EQ(in.reports.back().text, "3" + held);
    EXPECT_EQ(in.pings.size(), 8u);
}

TEST(Protocol, BounceCountsAsOnePress) {
    Instrument in;
    in.arm();
    emu::Script script(in.board.clock(), in.board.farEnd(), in.board.button());
    script.schedule(emu::parseEvent("2ms", "bounce:6"));
    in.runUntilReports(1);
    // Ends the chain of bursts, so a single press leaves exactly eight pings to count.
    in.board.farEnd().send('S');
    in.runFor(200 * kMs);
    EXPECT_EQ(in.pings.size(), 8u);
    EXPECT_EQ(in.reports.size(), 8u);
}

}  // namespace
}  // namespace scenario
