// Parsing durations exactly, in integer picoseconds, so no value overflows or
// loses its low digits on the way.
#include "protocol/duration.h"

#include <array>
#include <cstdio>
#include <limits>

namespace protocol {
namespace {

struct Unit {
    std::string_view name;
    Picoseconds picos;
};

// Longest names first where one is the start of another ("ms" before "m").
constexpr std::array<Unit, 6> kUnits{{{"ns", 1'000ull},
                                      {"us", 1'000'000ull},
                                      {"ms", 1'000'000'000ull},
                                      {"s", kPicosPerSecond},
                                      {"m", 60 * kPicosPerSecond},
                                      {"h", 3600 * kPicosPerSecond}}};

constexpr Picoseconds kMax = std::numeric_limits<Picoseconds>::max();

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

[[noreturn]] void bad(std::string_view text, std::string_view why) {
    throw DurationError("bad duration '" + std::string(text) + "': " + std::string(why));
}

}  // namespace

Picoseconds parseDuration(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (isDigit(text[i]) || text[i] == '.')) {
        ++i;
    }
    const std::string_view number = text.substr(0, i);
    const std::string_view unitName = text.substr(i);
    const std::size_t dot = number.find('.');
    const std::string_view whole = number.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
    if (whole.empty() && fraction.empty()) {
        bad(text, "expected a number with a unit (250us, 20ms, 2.5s, 10m, 1h)");
    }
    if (fraction.find('.') != std::string_view::npos) {
        bad(text, "not a number");
    }
    Picoseconds scale = 0;
    for (const Unit& u : kUnits) {
        if (unitName == u.name) {
            scale = u.picos;
        }
    }
    const bool zero = whole.find_first_not_of('0') == std::string_view::npos &&
                      fraction.find_first_not_of('0') == std::string_view::npos;
    if (scale == 0) {
        if (unitName.empty() && zero) {
            return 0;
        }
        bad(text, unitName.empty() ? "a unit is needed: ns, us, ms, s, m or h"
                                   : "unit must be ns, us, ms, s, m or h");
    }
    Picoseconds value = 0;
    for (char c : whole) {
        const auto d = static_cast<Picoseconds>(c - '0');
        if (value > (kMax - d) / 10) {
            bad(text, "too long");
        }
        value = value * 10 + d;
    }
    if (value > kMax / scale) {
        bad(text, "too long");
    }
    value *= scale;
    // The fraction digit by digit: each place is a tenth of the last; past the
    // picosecond only rounding is left.
    Picoseconds place = scale;
    for (char c : fraction) {
        const auto d = static_cast<Picoseconds>(c - '0');
        if (place < 10) {
            if (place == 1 && d >= 5) {
                ++value;
            }
            break;
        }
        place /= 10;
        if (value > kMax - d * place) {
            bad(text, "too long");
        }
        value += d * place;
    }
    if (value == kMax) {
        bad(text, "too long");
    }
    return value;
}

Picoseconds parseDurationIn(std::string_view option, std::string_view text, Picoseconds least,
                            Picoseconds most) {
    Picoseconds d = 0;
    try {
        d = parseDuration(text);
    } catch (const DurationError& e) {
        throw DurationError(std::string(option) + ": " + e.what());
    }
    const std::string shown = std::string(option) + " " + std::string(text);
    if (d < least) {
        throw DurationError(shown + ": must be at least " + formatDuration(least));
    }
    if (d > most) {
        throw DurationError(shown + ": must be at most " + formatDuration(most));
    }
    return d;
}

std::string formatDuration(Picoseconds d) {
    if (d == 0) {
        return "0";
    }
    // In the largest unit that keeps the figure at least 1, to three places.
    std::string_view name = "ps";
    double value = static_cast<double>(d);
    for (const Unit& u : kUnits) {
        if (d >= u.picos) {
            name = u.name;
            value = static_cast<double>(d) / static_cast<double>(u.picos);
        }
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.3g%.*s", value, static_cast<int>(name.size()), name.data());
    return buf;
}

}  // namespace protocol
