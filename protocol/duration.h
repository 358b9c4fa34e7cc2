// Durations given on a command line, one syntax for every program: a decimal
// number, optionally with an exponent, and a unit (ns, us, ms, s, m for
// minutes, h), or a bare 0. No sign: "250us", "2.5s", "10m", "1e-3s", "0".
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
    enum class Kind {
        Malformed,
        TooLong,   // a number beyond 2^64 ps
        Negative,  // a well-formed duration with a minus sign
    };
    explicit DurationError(const std::string& what, Kind kind = Kind::Malformed)
        : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// The duration in picoseconds, rounded to the nearest. Throws DurationError
// for a malformed text or one beyond 2^64 ps (213 days).
Picoseconds parseDuration(std::string_view text);

// As parseDuration, and within [least, most]; the error names `option`
// ("--timeout 1e9s: ...") and, for a duration out of range (too long for
// any bound, or negative, included), the bound in the shortest unit that
// shows it.
Picoseconds parseDurationIn(std::string_view option, std::string_view text, Picoseconds least,
                            Picoseconds most);

// A short readable form: "8.33ms", "1h", "250us", "0".
std::string formatDuration(Picoseconds d);

constexpr double toSeconds(Picoseconds d) {
    return static_cast<double>(d) / static_cast<double>(kPicosPerSecond);
}

}  // namespace protocol
