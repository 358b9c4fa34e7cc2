// Parsing durations exactly, in integer picoseconds, so no value overflows or
// loses its low digits on the way.
#include "protocol/duration.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <string>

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

[[noreturn]] void bad(std::string_view text, std::string_view why,
                      DurationError::Kind kind = DurationError::Kind::Malformed) {
    throw DurationError("bad duration '" + std::string(text) + "': " + std::string(why), kind);
}

[[noreturn]] void tooLong(std::string_view text) {
    bad(text, "too long (at most 213 days)", DurationError::Kind::TooLong);
}

// Beyond this many places an exponent leaves no digit within 2^64 ps (a
// figure of 20 digits) or none above the rounding of a picosecond.
constexpr long kExponentLimit = 64;

}  // namespace

Picoseconds parseDuration(std::string_view text) {
    if (!text.empty() && text[0] == '-') {
        // Well formed but below any bound: say so rather than "not a number".
        try {
            parseDuration(text.substr(1));
        } catch (const DurationError&) {
            bad(text, "expected a number with a unit (250us, 20ms, 2.5s, 10m, 1h)");
        }
        bad(text, "negative", DurationError::Kind::Negative);
    }
    std::size_t i = 0;
    while (i < text.size() && (isDigit(text[i]) || text[i] == '.')) {
        ++i;
    }
    const std::string_view number = text.substr(0, i);
    const std::size_t dot = number.find('.');
    std::string whole(number.substr(0, dot));
    std::string fraction(dot == std::string_view::npos ? std::string_view()
                                                       : number.substr(dot + 1));
    if (whole.empty() && fraction.empty()) {
        bad(text, "expected a number with a unit (250us, 20ms, 2.5s, 10m, 1h)");
    }
    if (fraction.find('.') != std::string::npos) {
        bad(text, "not a number");
    }
    // An exponent: "e", an optional sign, digits. No unit starts with "e".
    long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        const bool negative = j < text.size() && text[j] == '-';
        if (j < text.size() && (text[j] == '-' || text[j] == '+')) {
            ++j;
        }
        const std::size_t digits = j;
        while (j < text.size() && isDigit(text[j])) {
            exponent = std::min(exponent * 10 + (text[j] - '0'), 10 * kExponentLimit);
            ++j;
        }
        if (j == digits) {
            bad(text, "an exponent needs digits (1e-3s)");
        }
        exponent = negative ? -exponent : exponent;
        i = j;
    }
    const std::string_view unitName = text.substr(i);
    Picoseconds scale = 0;
    for (const Unit& u : kUnits) {
        if (unitName == u.name) {
            scale = u.picos;
        }
    }
    const bool zero = whole.find_first_not_of('0') == std::string::npos &&
                      fraction.find_first_not_of('0') == std::string::npos;
    if (scale == 0) {
        if (unitName.empty() && zero) {
            return 0;
        }
        bad(text, unitName.empty() ? "a unit is needed: ns, us, ms, s, m or h"
                                   : "unit must be ns, us, ms, s, m or h");
    }
    if (zero) {
        return 0;
    }
    // The exponent moves the decimal point.
    if (exponent > kExponentLimit) {
        tooLong(text);
    }
    if (exponent < -kExponentLimit) {
        return 0;  // below half a picosecond in any unit
    }
    if (exponent > 0) {
        const auto n = static_cast<std::size_t>(exponent);
        fraction.resize(std::max(fraction.size(), n), '0');
        whole += fraction.substr(0, n);
        fraction.erase(0, n);
    } else if (exponent < 0) {
        const auto n = static_cast<std::size_t>(-exponent);
        whole.insert(0, n - std::min(n, whole.size()) + 1, '0');
        fraction.insert(0, whole.substr(whole.size() - n));
        whole.erase(whole.size() - n);
    }
    Picoseconds value = 0;
    for (char c : whole) {
        const auto d = static_cast<Picoseconds>(c - '0');
        if (value > (kMax - d) / 10) {
            tooLong(text);
        }
        value = value * 10 + d;
    }
    if (value > kMax / scale) {
        tooLong(text);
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
            tooLong(text);
        }
        value += d * place;
    }
    if (value == kMax) {
        tooLong(text);
    }
    return value;
}

Picoseconds parseDurationIn(std::string_view option, std::string_view text, Picoseconds least,
                            Picoseconds most) {
    const std::string shown = std::string(option) + " " + std::string(text);
    Picoseconds d = 0;
    try {
        d = parseDuration(text);
    } catch (const DurationError& e) {
        // Out of range is what a number too long for any bound, or a negative
        // one, is to an option with bounds.
        if (e.kind() == DurationError::Kind::TooLong) {
            throw DurationError(shown + ": must be at most " + formatDuration(most), e.kind());
        }
        if (e.kind() == DurationError::Kind::Negative) {
            throw DurationError(shown + ": must be at least " + formatDuration(least), e.kind());
        }
        throw DurationError(std::string(option) + ": " + e.what());
    }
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
