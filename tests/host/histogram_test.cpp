// The histogram against samples whose bins are known.
#include <gtest/gtest.h>

#include <numeric>

#include "histogram.h"

namespace linkping {
namespace {

TEST(Histogram, BinsCoverEverySampleAndOutliersOverflow) {
    std::vector<std::uint64_t> ticks;
    for (std::uint64_t t = 100; t < 200; ++t)
        ticks.push_back(t);  // bulk: 100 ticks wide
    ticks.push_back(5000);   // one far outlier
    const Histogram h = makeHistogram(ticks);
    EXPECT_EQ(h.widthTicks, 5u);  // 1-2-5 step for about twenty bins over 100 ticks
    EXPECT_EQ(h.firstTick, 100u);
    EXPECT_EQ(h.counts.size(), 20u);
    EXPECT_EQ(h.overflow, 1u);
    EXPECT_EQ(std::accumulate(h.counts.begin(), h.counts.end(), std::uint64_t{0}) + h.overflow,
              ticks.size());
    for (auto c : h.counts)
        EXPECT_EQ(c, 5u);
}

TEST(Histogram, DegenerateSamples) {
    const Histogram one = makeHistogram({110, 110, 110});
    ASSERT_EQ(one.counts.size(), 1u);
    EXPECT_EQ(one.counts[0], 3u);
    EXPECT_EQ(one.overflow, 0u);
    EXPECT_TRUE(makeHistogram(RoundTrips{}).empty());
    // A close maximum stays in the bins rather than in the overflow.
    const Histogram close = makeHistogram({100, 101, 102, 103, 104, 105, 106, 107, 108, 109});
    EXPECT_EQ(close.overflow, 0u);
    const std::string text = renderHistogram(close);
    EXPECT_NE(text.find(">="), std::string::npos);
}

}  // namespace
}  // namespace linkping
