// The histogram against samples whose bins are known.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "histogram.h"

namespace linkping {
namespace {

std::uint64_t total(const Histogram& h) {
    std::uint64_t n = 0;
    for (const auto& b : h.bins())
        n += b.count;
    return n;
}

TEST(Histogram, BinsCoverEverySampleAndTheTailReachesTheMaximum) {
    std::vector<std::uint64_t> ticks;
    for (std::uint64_t t = 100; t < 200; ++t)
        ticks.push_back(t);  // bulk: 100 ticks wide
    ticks.push_back(5000);   // one far outlier
    const Histogram h = makeHistogram(ticks);
    EXPECT_EQ(h.widthTicks, 5u);  // 1-2-5 step for about twenty bins over 100 ticks
    EXPECT_EQ(h.firstTick, 100u);
    EXPECT_EQ(h.counts.size(), 20u);
    for (auto c : h.counts)
        EXPECT_EQ(c, 5u);
    // The tail from 200: ten bins of 500 ticks, the last holding the outlier.
    EXPECT_EQ(h.tailWidthTicks, 500u);
    ASSERT_EQ(h.tail.size(), 10u);
    EXPECT_EQ(h.tail.back(), 1u);
    const auto bins = h.bins();
    EXPECT_EQ(bins.back().from, 4700u);
    EXPECT_EQ(bins.back().to, 5200u);
    EXPECT_EQ(total(h), ticks.size());
    for (std::size_t i = 1; i < bins.size(); ++i)
        EXPECT_EQ(bins[i].from, bins[i - 1].to);
}

TEST(Histogram, DegenerateSamples) {
    const Histogram one = makeHistogram({110, 110, 110});
    ASSERT_EQ(one.counts.size(), 1u);
    EXPECT_EQ(one.counts[0], 3u);
    EXPECT_TRUE(one.tail.empty());
    EXPECT_TRUE(makeHistogram(RoundTrips{}).empty());
    // A close maximum stays in the bulk's bins.
    const Histogram close = makeHistogram({100, 101, 102, 103, 104, 105, 106, 107, 108, 109});
    EXPECT_TRUE(close.tail.empty());
    EXPECT_EQ(total(close), 10u);
    // An outlier just past the bulk: a tail of one bin.
    std::vector<std::uint64_t> ticks(200, 100);
    ticks.push_back(100 + 1);
    ticks.push_back(100 + 3);
    const Histogram near = makeHistogram(ticks);
    EXPECT_EQ(total(near), ticks.size());
    EXPECT_GE(near.bins().back().to, 104u);
}

// Bars on a log scale: 1 and 513 next to 50,000 differ, and the count is
// beside each bar.
TEST(Histogram, BarsAreLogarithmic) {
    RoundTrips rtts;
    for (int i = 0; i < 50'000; ++i)
        rtts.add(100);
    for (int i = 0; i < 513; ++i)
        rtts.add(110);
    rtts.add(120);
    const std::string text = renderHistogram(makeHistogram(rtts));
    std::istringstream in(text);
    std::string line;
    std::map<std::string, std::size_t> bars;
    while (std::getline(in, line)) {
        const auto bar = line.find('|');
        if (bar == std::string::npos)
            continue;
        const auto countEnd = line.find_last_not_of(' ', bar - 1) + 1;
        const auto countFrom = line.find_last_of(' ', countEnd - 1) + 1;
        bars[line.substr(countFrom, countEnd - countFrom)] = line.size() - bar - 1;
    }
    EXPECT_EQ(bars["50000"], 50u) << text;
    EXPECT_EQ(bars["513"], 29u) << text;
    EXPECT_EQ(bars["1"], 1u) << text;
    EXPECT_EQ(bars["0"], 0u) << text;
    EXPECT_NE(text.find("log scale"), std::string::npos) << text;
}

}  // namespace
}  // namespace linkping
