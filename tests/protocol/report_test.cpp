// Report-line seconds: the instrument's rounding and printing, and back to ticks.
#include <gtest/gtest.h>

#include "protocol/link.h"
#include "protocol/report.h"

namespace protocol {
namespace {

TEST(Link, AnswerDigitForEveryPingAndBurstEnds) {
    for (int v = 0; v < 256; ++v) {
        const int expected = (v + 255) % 8 + 1;  // ((v - 1) mod 8) + 1 with v - 1 wrapping
        EXPECT_EQ(answerFor(static_cast<std::uint8_t>(v)), '0' + expected) << v;
    }
    EXPECT_EQ(answerFor(0), '8');
    EXPECT_TRUE(endsBurst(0));
    EXPECT_TRUE(endsBurst(8));
    EXPECT_FALSE(endsBurst(9));
    EXPECT_NEAR(characterSeconds(kLongestLine), 8.333e-3, 1e-6);
}

TEST(Report, SecondsTextAsTheInstrumentPrintsIt) {
    // Figures read from the instrument's own lines.
    const std::vector<std::pair<std::uint32_t, const char*>> cases = {
        {110, "0.0009386662"}, {127, "0.0010837329"}, {224, "0.0019114658"},
        {210, "0.0017919993"}, {0, "0.0000000000"},   {117188, "1.0000039339"},
    };
    for (auto [ticks, text] : cases) {
        EXPECT_EQ(secondsText(ticks), text) << ticks;
        EXPECT_EQ(ticksFromSeconds(*parseSeconds(text)), ticks) << text;
        EXPECT_TRUE(isPrintedReading(text)) << text;
    }
}

TEST(Report, AnExactTieRoundsUpNotToEven) {
    // 1025390625 ticks lie exactly between two floats; to-even would go down.
    const double exact = 1025390625.0 * kTickSeconds;
    EXPECT_LT(static_cast<double>(static_cast<float>(exact)), exact);
    EXPECT_GT(static_cast<double>(secondsFloat(1025390625u)), exact);
    EXPECT_EQ(secondsFloat(1123046875u), static_cast<float>(1123046875.0 * kTickSeconds));
}

TEST(Report, TicksFromSecondsAtTheCounterEnds) {
    EXPECT_EQ(ticksFromSeconds(0), 0u);
    EXPECT_EQ(ticksFromSeconds(-1), 0u);
    EXPECT_EQ(ticksFromSeconds(secondsFloat(0xFFFFFFFFu)), 0xFFFFFFFFu);
    EXPECT_EQ(ticksFromSeconds(36650.375), 0xFFFFFFFFu);
    EXPECT_TRUE(isPrintedReading(secondsText(0xFFFFFFFFu)));
    EXPECT_TRUE(isPrintedReading(secondsText(16777217u)));
}

TEST(Report, AFigureChangedOnTheWayIsNoReading) {
    for (const char* text : {"0.0009386663", "0.0009386652", "0.0019114668", "0.0010000000", "",
                             "0.00093866x2", "1.0000039338"}) {
        EXPECT_FALSE(isPrintedReading(text)) << text;
    }
}

}  // namespace
}  // namespace protocol
