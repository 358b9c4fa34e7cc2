// Durations: the one syntax every program takes, exact to the picosecond, and
// range errors that quote what was typed.
#include <gtest/gtest.h>

#include "protocol/duration.h"

namespace protocol {
namespace {

TEST(Duration, NumbersWithUnits) {
    const std::vector<std::pair<const char*, Picoseconds>> cases = {
        {"1ms", 1'000'000'000u},
        {"250us", 250'000'000u},
        {"2.5s", 2'500'000'000'000u},
        {"100ns", 100'000u},
        {"0.5ns", 500u},
        {"0.0000000000015s", 2u},  // rounded to the nearest picosecond
        {"10m", 600 * kPicosPerSecond},
        {"1.5h", 5400 * kPicosPerSecond},
        {".5s", kPicosPerSecond / 2},
        {"0", 0u},
        {"0.000", 0u},
        {"18446744s", 18'446'744 * kPicosPerSecond},
    };
    for (auto [text, picos] : cases) {
        EXPECT_EQ(parseDuration(text), picos) << text;
    }
}

TEST(Duration, MalformedOrTooLongIsAOneLineError) {
    for (const char* text :
         {"", "5", "1.5", "1 ms", "1min", "-1ms", "+1ms", "1.2.3ms", ".", "s", "1e99s", "1e10s",
          "18446745s", "99999999999999999999999999ns", "nan", "infs"}) {
        try {
            parseDuration(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const DurationError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(std::string("'") + text + "'"), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
            EXPECT_LT(what.size(), 120u) << what;
        }
    }
}

TEST(Duration, RangeNamesTheOptionAndTheBound) {
    const Picoseconds ms = kPicosPerSecond / 1000;
    EXPECT_EQ(parseDurationIn("--timeout", "20ms", 8 * ms, 3600 * kPicosPerSecond), 20 * ms);
    const std::vector<std::pair<const char*, const char*>> bad = {
        {"5ms", "--timeout 5ms: must be at least 8ms"},
        {"2h", "--timeout 2h: must be at most 1h"},
        {"9999999999999s", "--timeout: bad duration '9999999999999s': too long"},
    };
    for (auto [text, message] : bad) {
        try {
            parseDurationIn("--timeout", text, 8 * ms, 3600 * kPicosPerSecond);
            ADD_FAILURE() << "accepted " << text;
        } catch (const DurationError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    EXPECT_EQ(formatDuration(8'333'333'333u), "8.33ms");
    EXPECT_EQ(formatDuration(250 * 1'000'000u), "250us");
    EXPECT_EQ(formatDuration(720 * 3600 * kPicosPerSecond), "720h");
}

}  // namespace
}  // namespace protocol
