// Interim figures against a known stream: running figures (nearest-rank p99
// as the summary computes it), intervals cut from the run's start, an empty
// interval while nothing came, the last interval cut at the end, and their
// line and JSON forms.
#include <gtest/gtest.h>
#include <random>

#include "intervals.h"
#include "sample_statistics.h"
#include "window_figures.h"

namespace linkping {
namespace {

using namespace std::chrono;

TEST(WindowFigures, AgreesWithTheRunStatistics) {
    std::mt19937 rng(3);
    for (std::size_t n : {1u, 2u, 99u, 100u, 101u, 1000u, 12345u}) {
        WindowFigures f;
        std::vector<double> ms;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t t = 100 + rng() % 50 + (rng() % 97 == 0 ? rng() % 2000 : 0);
            f.addReport(t);
            ms.push_back(ticksToMs(static_cast<double>(t)));
        }
        const auto s = test::summarize(ms);
        EXPECT_DOUBLE_EQ(ticksToMs(static_cast<double>(f.percentile(0.99))), s.p99) << n;
        EXPECT_DOUBLE_EQ(ticksToMs(static_cast<double>(f.percentile(0.5))), s.p50) << n;
        EXPECT_DOUBLE_EQ(ticksToMs(static_cast<double>(f.min())), s.min) << n;
        EXPECT_DOUBLE_EQ(ticksToMs(static_cast<double>(f.max())), s.max) << n;
        EXPECT_NEAR(ticksToMs(f.meanTicks()), s.mean, 1e-12) << n;
        EXPECT_EQ(f.count(), n);
    }
    EXPECT_EQ(WindowFigures().percentile(0.99), 0u);
}

TEST(Intervals, CutFromTheStartWithEmptyOnesAndAShortLastOne) {
    const system_clock::time_point start{seconds(1'800'000'000)};
    Intervals iv(seconds(60), start);
    // First minute: 100 reports of 100..199 ticks, one lost. Second minute:
    // nothing (the link was gone). Third: two reports, then the run ends at 2:30.
    for (int i = 0; i < 100; ++i) {
        iv.addReport(start + milliseconds(500 * i), 100 + static_cast<std::uint64_t>(i));
    }
    iv.addLoss(start + seconds(59), "no_report");
    EXPECT_TRUE(iv.takeNew().empty());
    // At its end an interval is closed but not yet final: a run ending within
    // a tenth of an interval would join the next one's sliver to it.
    iv.advance(start + seconds(60));
    EXPECT_TRUE(iv.takeNew().empty());
    iv.advance(start + seconds(66));
    auto fresh = iv.takeNew();
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(formatIntervalLine(fresh[0]),
              "interval 1, 0:00 to 1:00: 100 reports, min 0.853 mean 1.276 max 1.698 p99 1.690 ms, "
              "losses 1 no report (0.99%)");

    iv.addReport(start + seconds(125), 200);
    iv.addLoss(start + seconds(126), "corrupt");
    iv.addReport(start + seconds(127), 300);
    fresh = iv.takeNew();  // by the loss at 2:06, the empty second minute is final
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(formatIntervalLine(fresh[0]), "interval 2, 1:00 to 2:00: 0 reports, losses none");

    iv.finish(start + milliseconds(150'040));
    iv.finish(start + seconds(170));  // once only
    fresh = iv.takeNew();
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(formatIntervalLine(fresh[0]),
              "interval 3, 2:00 to 2:30: 2 reports, min 1.707 mean 2.133 max 2.560 p99 2.560 ms, "
              "losses 1 corrupt (33.3%)");
    EXPECT_EQ(iv.closed().size(), 3u);

    const auto j = intervalJson(iv.closed()[2]);
    EXPECT_EQ(
        j.dump(),
        R"({"from_seconds":120.0,"index":3,"loss_percent":33.3,"losses":{"corrupt":1},"reports":2,)"
        R"("rtt_us":{"max":2559.999,"mean":2133.333,"min":1706.666,"p99":2559.999},)"
        R"("to_seconds":150.04})");
    EXPECT_EQ(intervalJson(iv.closed()[1])["rtt_us"], nullptr);
}

TEST(Intervals, ARunEndingOnABoundaryAddsNoEmptyInterval) {
    const system_clock::time_point start{seconds(1'800'000'000)};
    Intervals iv(seconds(10), start);
    iv.addReport(start + seconds(5), 100);
    iv.finish(start + seconds(10));
    ASSERT_EQ(iv.closed().size(), 1u);
    EXPECT_EQ(iv.closed()[0].toSeconds, 10.0);

    // The burst under way runs out after the end: a sliver of less than a
    // tenth of an interval joins the one before, with its figures.
    Intervals late(seconds(10), start);
    late.addReport(start + seconds(5), 200);
    late.addReport(start + milliseconds(10'200), 100);
    late.addLoss(start + milliseconds(10'210), "corrupt");
    late.finish(start + milliseconds(10'260));
    ASSERT_EQ(late.closed().size(), 1u);
    EXPECT_EQ(formatIntervalLine(late.closed()[0]),
              "interval 1, 0:00 to 0:10.3: 2 reports, min 0.853 mean 1.280 max 1.707 p99 1.707 "
              "ms, losses 1 corrupt (33.3%)");
    EXPECT_EQ(late.closed()[0].end, start + milliseconds(10'260));

    // A tenth or more is an interval of its own.
    Intervals tenth(seconds(10), start);
    tenth.addReport(start + seconds(5), 200);
    tenth.addReport(start + milliseconds(10'500), 100);
    tenth.finish(start + seconds(11));
    ASSERT_EQ(tenth.closed().size(), 2u);
    EXPECT_EQ(formatIntervalLine(tenth.closed()[1]),
              "interval 2, 0:10 to 0:11: 1 report, min 0.853 mean 0.853 max 0.853 p99 0.853 "
              "ms, losses none");
}

}  // namespace
}  // namespace linkping
