// Readings kept as counts against the same readings kept one by one.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "protocol/reading_counts.h"
#include "protocol/report.h"
#include "sample_statistics.h"

namespace protocol {
namespace {

std::string printed(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10f", seconds);
    return text;
}

TEST(ReadingCounts, TakesOnlyPrintedReadings) {
    ReadingCounts r;
    for (const char* bad :
         {"", "1", ".0000000001", "0.", "123456.0000000001", "0.000000001", "0.00000000012",
          "0.000000000a", "-0.000000001", "0,0000000001", "1.0000000001 "}) {
        EXPECT_FALSE(r.add(bad)) << '"' << bad << '"';
    }
    EXPECT_EQ(r.count(), 0u);
    EXPECT_EQ(r.moments().count, 0u);
    EXPECT_TRUE(r.add("99999.9999999999"));
    EXPECT_TRUE(r.add("0.0000000000"));
    EXPECT_EQ(r.count(), 2u);
    EXPECT_EQ(r.moments().max, 99999.9999999999);
    EXPECT_EQ(r.moments().min, 0.0);
}

// The summary a run prints, from counts and from every reading kept, over
// readings of the instrument's own form: a tight band of ticks, a jittered
// far end, a few far outliers.
TEST(ReadingCounts, PrintsWhatEveryReadingKeptPrints) {
    std::mt19937 random(7);
    struct Case {
        const char* name;
        std::uint32_t lowTick, highTick;
        int readings;
    };
    for (const Case& c : {Case{"one tick", 98, 98, 10}, Case{"two ticks", 117, 118, 1001},
                          Case{"jitter", 100, 400, 20000}, Case{"wide", 1, 4000000, 5000}}) {
        std::uniform_int_distribution<std::uint32_t> tick(c.lowTick, c.highTick);
        ReadingCounts counts;
        std::vector<double> all;
        for (int i = 0; i < c.readings; ++i) {
            const std::string text = secondsText(tick(random));
            ASSERT_TRUE(counts.add(text)) << text;
            all.push_back(*parseSeconds(text));
        }
        const Summary a = counts.moments(), b = linkping::test::summarize(all);
        EXPECT_EQ(a.count, b.count) << c.name;
        EXPECT_EQ(a.min, b.min) << c.name;
        EXPECT_EQ(a.max, b.max) << c.name;
        EXPECT_EQ(printed(a.mean), printed(b.mean)) << c.name;
        EXPECT_EQ(printed(a.stddev), printed(b.stddev)) << c.name;
        EXPECT_NEAR(a.stddev, b.stddev, 1e-15 + 1e-12 * b.stddev) << c.name;
    }
}

TEST(ReadingCounts, MeanIsExact) {
    // Summed as doubles, 0.1 + 0.2 + 0.3 is 0.6000000000000001 and the mean
    // 0.20000000000000004; from whole units it is the double nearest 0.2.
    ReadingCounts r;
    for (const char* t : {"0.1000000000", "0.2000000000", "0.3000000000"}) {
        r.add(t);
    }
    EXPECT_EQ(r.moments().mean, 0.2);
    EXPECT_NE((0.1 + 0.2 + 0.3) / 3, 0.2);
}

}  // namespace
}  // namespace protocol
