// Durations given on a command line, one syntax for every program: a decimal
// number and a unit (ns, us, ms, s, m for minutes, h), or a bare 0. No sign, no
// exponent: "250us", "2.5s", "10m", "0".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace protocol {

using Picoseconds = std::uint64_t;
constexpr Picoseconds kPicosPerSecond = 1'000'000'000'000ull;

// What was wrong with a duration; what() is one line that quotes it.
class DurationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The duration in picoseconds, rounded to the nearest. Throws DurationError
// for a malformed text or one beyond 2^64 ps (213 days).
Picoseconds parseDuration(std::string_view text);

// As parseDuration, and within [least, most]; the error names `option`
// ("--timeout 1e9s: ...") and the bound in the shortest unit that shows it.
Picoseconds parseDurationIn(std::string_view option, std::string_view text, Picoseconds least,
                            Picoseconds most);

// A short readable form: "8.33ms", "1h", "250us", "0".
std::string formatDuration(Picoseconds d);

constexpr double toSeconds(Picoseconds d) {
    return static_cast<double>(d) / static_cast<double>(kPicosPerSecond);
}

}  // namespace protocol
