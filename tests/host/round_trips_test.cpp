// Round trips kept as counts per tick value: the same figures as a plain
// computation over every sample, and memory that stays put over a million
// reports, for the summary and for the plot's time panel.
#include "round_trips.h"
#include "plot_data.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <vector>

#include "protocol/report.h"
#include "sample_statistics.h"

namespace linkping {
namespace {

RoundTrips of(const std::vector<std::uint64_t>& ticks) {
    RoundTrips r;
    for (auto t : ticks) {
        r.add(t);
    }
    return r;
}

std::vector<std::uint64_t> spread(std::size_t n, unsigned seed) {
    // A bulk of 100 to 160 ticks and a sparse tail up to 2000.
    std::mt19937_64 rng(seed);
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(rng() % 100 == 0 ? 160 + rng() % 1840 : 100 + rng() % 61);
    }
    return out;
}

TEST(RoundTrips, FiguresEqualThoseOverEverySample) {
    const std::vector<std::vector<std::uint64_t>> cases{
        {110},
        {110, 110, 110},
        {100, 200},
        {9, 2, 4, 4, 5, 4, 5, 7},
        std::vector<std::uint64_t>(1000, 117),  // p99.9 of 1000 is the 999th
        spread(1000, 1),
        spread(54321, 2),
        {400'000'000, 1, 400'000'000},  // an hour's time-out next to one tick
    };
    for (const auto& ticks : cases) {
        SCOPED_TRACE(ticks.size());
        std::vector<double> seconds;
        for (auto t : ticks) {
            seconds.push_back(protocol::secondsOf(t));
        }
        const protocol::Summary want = test::summarize(seconds);
        const protocol::Summary got = of(ticks).summary();
        EXPECT_EQ(got.count, want.count);
        EXPECT_EQ(got.min, want.min);
        EXPECT_EQ(got.max, want.max);
        EXPECT_EQ(got.p50, want.p50);
        EXPECT_EQ(got.p90, want.p90);
        EXPECT_EQ(got.p99, want.p99);
        EXPECT_EQ(got.p999, want.p999);
        // The exact sum of ticks against a sum of doubles: the last digits may
        // differ, by far less than the printed ones.
        EXPECT_NEAR(got.mean, want.mean, 1e-12 * want.mean);
        EXPECT_NEAR(got.stddev, want.stddev, 1e-12 * want.mean + 1e-18);
        // As the summary line prints them.
        EXPECT_EQ(fmt::format("{:.3f}/{:.3f}", got.mean * 1e3, got.stddev * 1e3),
                  fmt::format("{:.3f}/{:.3f}", want.mean * 1e3, want.stddev * 1e3));
    }
    EXPECT_EQ(RoundTrips{}.summary().count, 0u);
    EXPECT_EQ(RoundTrips{}.percentile(0.99), 0u);
}

TEST(RoundTrips, SegmentsMergeIntoTheWholeRun) {
    const auto ticks = spread(5000, 3);
    RoundTrips a = of({ticks.begin(), ticks.begin() + 1234});
    a.merge(of({ticks.begin() + 1234, ticks.end()}));
    const RoundTrips whole = of(ticks);
    EXPECT_EQ(a.byTicks(), whole.byTicks());
    EXPECT_EQ(a.count(), whole.count());
    EXPECT_EQ(a.meanTicks(), whole.meanTicks());
}

TEST(RoundTrips, AMillionReportsKeepTheStateOfTheirDistinctValues) {
    // 1,000,000 reports at the link's pace (7.5 ms apart, over two hours):
    // 100 ticks for the first quarter, 200 after, a little spread in each,
    // and one outlier of 5000 ticks at 5000 s.
    PlotData data;
    std::mt19937_64 rng(4);
    constexpr std::size_t kReports = 1'000'000;
    constexpr double kStep = 0.0075;
    // A bucket holds at most its distinct values: 3, and one more for the
    // bucket at the step and for the outlier's.
    constexpr std::size_t kMostEntries = TimeTrace::kBuckets * 3 + 4;
    for (std::size_t i = 0; i < kReports; ++i) {
        const double t = static_cast<double>(i) * kStep;
        std::uint64_t ticks = (i < kReports / 4 ? 100 : 200) + rng() % 3;
        if (i == 666'667) {
            ticks = 5000;
        }
        data.add(t, ticks);
        if ((i + 1) % 100'000 == 0) {
            EXPECT_LE(data.trace.entries(), kMostEntries) << i + 1;
        }
    }
    EXPECT_EQ(data.roundTrips.count(), kReports);
    EXPECT_EQ(data.roundTrips.byTicks().size(), 7u);  // 100-102, 200-202, 5000
    ASSERT_TRUE(data.trace.sliced());
    EXPECT_TRUE(data.trace.points().empty());

    const auto slices = data.trace.slices(1000);
    const double width = data.trace.last() / 1000;
    int mixed = 0, withOutlier = 0;
    for (std::size_t k = 0; k < slices.size(); ++k) {
        ASSERT_TRUE(slices[k]) << "no slice left empty: " << k;
        const TimeTrace::Slice& s = *slices[k];
        EXPECT_DOUBLE_EQ(s.mid, width * (static_cast<double>(k) + 0.5));
        EXPECT_TRUE(s.median == 100 || s.median == 101 || s.median == 102 || s.median == 200 ||
                    s.median == 201 || s.median == 202)
            << s.median;
        mixed += s.min < 200 && s.max >= 200 && s.max < 5000;
        if (s.max == 5000) {
            ++withOutlier;
            // In the slice holding its time, or next to it.
            const double outlierAt = 666'667 * kStep;
            EXPECT_LE(std::abs(s.mid - outlierAt), 1.5 * width);
        }
        EXPECT_EQ(s.median >= 200, s.mid > data.trace.last() / 4) << k;
    }
    EXPECT_LE(mixed, 1) << "only the slice at the step holds both levels";
    EXPECT_EQ(withOutlier, 1);
}

TEST(RoundTrips, ALongTailOfDistinctValuesStaysWithinTheBucketsBound) {
    // A million reports: a bulk of 100 to 140 ticks and 2 % spread over 141
    // to 5000, so that every bucket sees far more distinct values than it
    // keeps; one report of 6000 ticks.
    TimeTrace trace;
    std::mt19937_64 rng(5);
    for (std::size_t i = 0; i < 1'000'000; ++i) {
        std::uint64_t ticks = rng() % 50 == 0 ? 141 + rng() % 4860 : 100 + rng() % 41;
        if (i == 123'456) {
            ticks = 6000;
        }
        trace.add(static_cast<double>(i) * 0.0075, ticks);
        if ((i + 1) % 100'000 == 0) {
            EXPECT_LE(trace.entries(), TimeTrace::kBuckets * TimeTrace::kValuesPerBucket);
        }
    }
    int withTop = 0;
    for (const auto& slice : trace.slices(1000)) {
        ASSERT_TRUE(slice);
        EXPECT_EQ(slice->min, 100u) << "the lowest value is never merged away";
        EXPECT_GE(slice->median, 115u);
        EXPECT_LE(slice->median, 125u);
        EXPECT_GT(slice->max, 2000u);
        withTop += slice->max == 6000;
    }
    EXPECT_EQ(withTop, 1) << "nor the highest";
}

}  // namespace
}  // namespace linkping
