// The tests' oracle for a run's figures against samples whose figures are known.
#include <gtest/gtest.h>

#include <numeric>

#include "protocol/link.h"
#include "sample_statistics.h"

namespace linkping::test {
namespace {

using protocol::kTickSeconds;
using protocol::Summary;

TEST(Statistics, KnownSample) {
    // Mean 5, population deviation 2 (the classic 2,4,4,4,5,5,7,9).
    const Summary s = summarize({9, 2, 4, 4, 5, 4, 5, 7});
    EXPECT_EQ(s.count, 8u);
    EXPECT_DOUBLE_EQ(s.min, 2);
    EXPECT_DOUBLE_EQ(s.max, 9);
    EXPECT_DOUBLE_EQ(s.mean, 5);
    EXPECT_DOUBLE_EQ(s.stddev, 2);
    EXPECT_DOUBLE_EQ(s.p50, 4);  // rank 4 of 8
    EXPECT_DOUBLE_EQ(s.p90, 9);  // rank ceil(7.2) = 8
}

TEST(Statistics, NearestRankPercentiles) {
    std::vector<double> v(1000);
    std::iota(v.begin(), v.end(), 1.0);  // 1 .. 1000
    const Summary s = summarize(v);
    EXPECT_DOUBLE_EQ(s.p50, 500);
    EXPECT_DOUBLE_EQ(s.p90, 900);
    EXPECT_DOUBLE_EQ(s.p99, 990);
    EXPECT_DOUBLE_EQ(s.p999, 999);
    EXPECT_DOUBLE_EQ(summarize({0.5}).p999, 0.5);
    EXPECT_EQ(summarize({}).count, 0u);
}

TEST(Statistics, TightSampleHasNoCancellation) {
    // Round trips near 1 ms differing by one tick: the deviation is half a tick, not noise.
    const double a = 117 * kTickSeconds, b = 118 * kTickSeconds;
    EXPECT_NEAR(summarize({a, b, a, b}).stddev, kTickSeconds / 2, 1e-12);
    EXPECT_DOUBLE_EQ(summarize({a, a, a}).stddev, 0);
}

}  // namespace
}  // namespace linkping::test
