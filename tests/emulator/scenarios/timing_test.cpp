// What the instrument measures: the reported seconds against the ticks the
// timer model counted, the floor of two character times, the wait behind a
// report's CR LF, and the idle skip leaving every byte where it was.
#include <gtest/gtest.h>

#include "chip_address.h"
#include "instrument.h"
#include "protocol/report.h"

namespace scenario {
namespace {

// Timer 1's registers: the firmware's free-running counter.
constexpr std::uint32_t kTimerValue =
                            emu::test::registerAt(emu::chip::kTimer32, emu::Timer32::kValue),
                        kTimerControl =
                            emu::test::registerAt(emu::chip::kTimer32, emu::Timer32::kControl);
// One character on the link (10 bits at 24,000 bit/s) in ticks.
constexpr double kCharTicks = 10.0 / 24000.0 / (256.0 / 30e6);

// The halted counter values the firmware read, one per answer.
std::vector<std::uint32_t> counterReads(const emu::Board& board) {
    std::vector<std::uint32_t> values;
    for (const auto& a : board.accesses()) {
        if (!a.write && a.address == kTimerValue) {
            values.push_back(a.value);
        }
    }
    return values;
}

TEST(Timing, ReportedSecondsMatchTheTicksCountedToTheDigit) {
    Instrument in({.turnaround = 1700 * kUs});
    in.board.recordAccesses(true);
    in.armAndPress();
    in.runUntilReports(16);
    const auto values = counterReads(in.board);
    ASSERT_EQ(values.size(), 16u);
    for (std::size_t k = 0; k < 16; ++k) {
        const std::uint32_t ticks = 0xFFFFFFFFu - values[k];
        EXPECT_EQ(in.reports[k].text.substr(2), protocol::secondsText(ticks)) << "report " << k;
    }
}

TEST(Timing, CounterRunsAtThePrescaledProcessorClock) {
    Instrument in;
    in.board.recordAccesses(true);
    in.armAndPress();
    in.runUntilReports(1);
    // From the write that starts the counter to the read after the halt.
    Picos start = 0, read = 0;
    for (const auto& a : in.board.accesses()) {
        if (a.write && a.address == kTimerControl && (a.value & 0x80) != 0 && start == 0) {
            start = a.time;
        }
        if (!a.write && a.address == kTimerValue && read == 0) {
            read = a.time;
        }
    }
    ASSERT_GT(read, start);
    const double ticks = 0xFFFFFFFFu - counterReads(in.board).front();
    const double mclk = in.board.cs().mclkHz();
    EXPECT_NEAR(mclk, 30e6, 30e6 * 0.005);
    EXPECT_NEAR(ticks, emu::secondsFromPicos(read - start) * mclk / 256.0, 1.0);
}

TEST(Timing, ZeroTurnaroundMeasuresTwoCharactersAndUpToTwoMoreBehindALine) {
    Instrument in({.turnaround = 0});
    in.board.recordAccesses(true);
    in.armAndPress();
    in.runUntilReports(8);
    const auto values = counterReads(in.board);
    ASSERT_EQ(values.size(), 8u);
    const double first = 0xFFFFFFFFu - values[0];
    EXPECT_GE(first, 2 * kCharTicks - 1);
    EXPECT_LE(first, 2 * kCharTicks + 3);
    for (std::size_t k = 1; k < 8; ++k) {
        const double ticks = 0xFFFFFFFFu - values[k];
        EXPECT_GT(ticks, 2 * kCharTicks) << "ping " << k << " waits behind CR LF";
        EXPECT_LE(ticks, 4 * kCharTicks + 3) << "ping " << k;
    }
}

TEST(Timing, IdleSkipChangesNothingTheFarEndSees) {
    auto run = [](bool skip) {
        Instrument in({.idleSkip = skip});
        in.armAndPress();
        in.sendAt(9 * kMs, "S");
        in.runFor(30 * kMs);
        return std::make_pair(in.received, in.receivedAt);
    };
    const auto skipped = run(true);
    const auto plain = run(false);
    ASSERT_GT(skipped.first.size(), 40u);
    EXPECT_EQ(skipped.first, plain.first);
    EXPECT_EQ(skipped.second, plain.second);
}

}  // namespace
}  // namespace scenario
