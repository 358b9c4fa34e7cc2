// The report line and the seconds it carries: the instrument's own rounding
// and printing of a tick count, and the way back from a printed figure to ticks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/link.h"

namespace protocol {

constexpr double secondsOf(std::uint64_t ticks) {
    return static_cast<double>(ticks) * kTickSeconds;
}
constexpr double millisecondsOf(std::uint64_t ticks) {
    return secondsOf(ticks) * 1e3;
}

// ticks * kTickSeconds rounded to single precision, an exact tie going to the
// larger value (the instrument's rule, not the usual ties-to-even).
float secondsFloat(std::uint32_t ticks);

// The figure as the instrument prints it: the integer part, ".", and ten
// digits, each the integer part of a running single-precision product (so
// they follow float rounding and are not the exact decimal expansion).
std::string secondsText(std::uint32_t ticks);

// The line the instrument sends when `digit` ends a measurement of `ticks`:
// the digit, ";", the seconds as above, CR LF.
std::string reportLine(std::uint8_t digit, std::uint32_t ticks);

// Undoes the float rounding: exact up to 2^24 ticks (143 s), to the float's
// precision above. The counter has 32 bits, which bounds the result.
std::uint64_t ticksFromSeconds(double seconds);

// The value of a seconds figure ("0.0009386662"), if it is a plain decimal.
std::optional<double> parseSeconds(std::string_view text);

// True when `text` is what the instrument prints for some tick count: a
// figure with a digit changed on the way almost never is.
bool isPrintedReading(std::string_view text);

}  // namespace protocol
