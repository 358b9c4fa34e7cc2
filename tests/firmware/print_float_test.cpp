// The seconds printer's digits, which follow single-precision rounding at each
// step, and the conversion of ticks to seconds with its tie rule.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "board_harness.h"

namespace {

struct FloatCase {
    const char* name;
    float value;
    std::string expected;
};

void PrintTo(const FloatCase& c, std::ostream* os) {
    *os << c.name;
}

const FloatCase kFloatCases[] = {
    {"zero", 0.0f, "0.0000000000\r\n"},
    {"half", 0.5f, "0.5000000000\r\n"},
    {"one_and_a_quarter", 1.25f, "1.2500000000\r\n"},
    {"one_tenth", 0.1f, "0.1000000000\r\n"},
    {"integer_part", 123.456f, "123.4560012817\r\n"},
    // The running products drift from the exact expansion (...951).
    {"products_drift", 0.10000209510f, "0.1000020980\r\n"},
    {"small", 0.00050346646f, "0.0005034665\r\n"},
    // The fourth product lies halfway between two floats and goes to the even one.
    {"product_tie_to_even", 0.00023039991f, "0.0002303998\r\n"},
    // No product reaches 10, so nothing carries into the integer part.
    {"largest_below_one", std::nextafter(1.0f, 0.0f), "0.9999999046\r\n"},
    {"largest_reported", 36650.375f, "36650.3750000000\r\n"},
};

class PrintFloatTest : public FirmwareTest, public ::testing::WithParamInterface<FloatCase> {};

TEST_P(PrintFloatTest, PrintsTenDecimalsAndALineEnd) {
    PrintFloatUART(GetParam().value);
    EXPECT_EQ(fake::board().sent, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrintFloatTest, ::testing::ValuesIn(kFloatCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(SecondsFromTicks, RoundsAnExactTieToTheLargerMagnitude) {
    // 1025390625 ticks is a double product exactly halfway between two floats:
    // ties-to-even would give 8749.99609375.
    EXPECT_EQ(secondsFromTicks(1025390625u), 8749.9970703125f);
    EXPECT_EQ(secondsFromTicks(UINT32_MAX), 36650.375f);
    EXPECT_EQ(secondsFromTicks(0u), 0.0f);
    EXPECT_EQ(secondsFromTicks(1u), static_cast<float>(8.53333e-6));
}

// Against a reference built from the host's own rounding: the nearest float,
// except that an exact tie goes up.
TEST(SecondsFromTicks, IsTheProductRoundedToNearestFloatAcrossTheRange) {
    for (uint64_t ticks = 0; ticks <= UINT32_MAX; ticks += 65521u * 7u + 3u) {
        const double product = static_cast<double>(ticks) * 8.53333e-6;
        float expected = static_cast<float>(product);
        const float below =
            static_cast<double>(expected) <= product ? expected : std::nextafter(expected, 0.0f);
        const float above = std::nextafter(below, INFINITY);
        if (product - static_cast<double>(below) == static_cast<double>(above) - product) {
            expected = above;
        }
        ASSERT_EQ(secondsFromTicks(static_cast<uint32_t>(ticks)), expected) << ticks << " ticks";
    }
}

// Exact binary arithmetic on integers, a value being significand * 2^exponent,
// with every rounding done by hand: an account of the report's seconds that
// shares nothing with the firmware's float code or the host's conversions.
__extension__ using Wide = unsigned __int128;

int bitLength(Wide v) {
    int n = 0;
    for (; v != 0; v >>= 1) {
        ++n;
    }
    return n;
}

enum class Ties { toEven, awayFromZero };

// Rounds significand * 2^exponent to `bits` significant bits.
void roundTo(Wide& significand, int& exponent, int bits, Ties ties) {
    const int drop = bitLength(significand) - bits;
    if (drop <= 0) {
        return;
    }
    const Wide rest = significand & ((Wide{1} << drop) - 1);
    const Wide half = Wide{1} << (drop - 1);
    significand >>= drop;
    exponent += drop;
    const bool up =
        rest > half || (rest == half && (ties == Ties::awayFromZero || (significand & 1) != 0));
    if (up && bitLength(++significand) > bits) {
        significand >>= 1;
        ++exponent;
    }
}

// The seconds text for `ticks`: ticks times the tick length as a double
// (rounded to 53 bits, ties to even), that rounded to a float (24 bits, ties
// away from zero), then ten digits, each the integer part of the fraction left
// so far times ten with that product rounded to a float (ties to even).
std::string exactSecondsText(std::uint32_t ticks) {
    const auto tickBits = std::bit_cast<std::uint64_t>(8.53333e-6);
    Wide value =
        Wide{ticks} * ((tickBits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52));
    int exponent = static_cast<int>((tickBits >> 52) & 0x7FF) - 1075;
    if (value == 0) {
        return "0.0000000000";
    }
    roundTo(value, exponent, 53, Ties::toEven);
    roundTo(value, exponent, 24, Ties::awayFromZero);
    const int point = -exponent;
    const Wide fractionMask = (Wide{1} << point) - 1;
    std::string out = std::to_string(static_cast<std::uint64_t>(value >> point)) + ".";
    value &= fractionMask;
    for (int place = 0; place < 10; ++place) {
        Wide product = value * 10;
        int shift = 0;
        roundTo(product, shift, 24, Ties::toEven);
        product <<= shift;
        out += std::to_string(static_cast<std::uint64_t>(product >> point));
        value = product & fractionMask;
    }
    return out;
}

// The line the receive handler prints for a tick count, conversion and printer
// together, against that account: every count up to 5000, a stride over the
// counter's range, and the exact ties (to even, 1025390625 would print
// 8749.9960937500).
TEST_F(FirmwareTest, SecondsTextIsWhatExactArithmeticGivesAcrossTheRange) {
    std::vector<std::uint64_t> counts = {1025390625u, 1123046875u, UINT32_MAX};
    for (std::uint64_t ticks = 0; ticks <= 5000; ++ticks) {
        counts.push_back(ticks);
    }
    for (std::uint64_t ticks = 5001; ticks <= UINT32_MAX; ticks += 65521u * 7u + 3u) {
        counts.push_back(ticks);
    }
    for (const std::uint64_t ticks : counts) {
        fake::board().sent.clear();
        fake::board().calls.clear();
        PrintFloatUART(secondsFromTicks(static_cast<std::uint32_t>(ticks)));
        ASSERT_EQ(fake::board().sent, exactSecondsText(static_cast<std::uint32_t>(ticks)) + "\r\n")
            << ticks << " ticks";
    }
    EXPECT_EQ(exactSecondsText(1025390625u), "8749.9970703125");
}

}  // namespace
