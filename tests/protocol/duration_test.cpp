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
        {"1e-3s", 1'000'000'000u},  // an exponent moves the point, exactly
        {"2.5e3ms", 2'500'000'000'000u},
        {"1E2us", 100'000'000u},
        {"250e-6s", 250'000'000u},
        {"12345e-2ms", 123'450'000'000u},
        {"1.5e-12s", 2u},
        {"1e-13s", 0u},
        {"1e-999s", 0u},
        {"0e999h", 0u},
    };
    for (auto [text, picos] : cases) {
        EXPECT_EQ(parseDuration(text), picos) << text;
    }
}

TEST(Duration, MalformedOrTooLongIsAOneLineError) {
    for (const char* text : {"",          "5",
                             "1.5",       "1 ms",
                             "1min",      "-1ms",
                             "+1ms",      "1.2.3ms",
                             ".",         "s",
                             "1e99s",     "1e10s",
                             "18446745s", "99999999999999999999999999ns",
                             "nan",       "infs",
                             "1es",       "1e+s",
                             "-x",        "1e9999999999999999999999s"}) {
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
        // Beyond any bound, or negative: out of range, not malformed.
        {"9999999999999s", "--timeout 9999999999999s: must be at most 1h"},
        {"1e10s", "--timeout 1e10s: must be at most 1h"},
        {"-5ms", "--timeout -5ms: must be at least 8ms"},
        {"5e-3s", "--timeout 5e-3s: must be at least 8ms"},
        {"5ks", "--timeout: bad duration '5ks': unit must be ns, us, ms, s, m or h"},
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
