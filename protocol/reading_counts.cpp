// ReadingCounts.
#include "protocol/reading_counts.h"

namespace protocol {
namespace {

constexpr double kUnitsPerSecond = 1e10;
constexpr int kMaxWholeDigits = 5;
constexpr int kDecimals = 10;

double secondsOfUnits(std::uint64_t units) {
    // Correctly rounded, so the same double as reading the decimal text.
    return static_cast<double>(units) / kUnitsPerSecond;
}

}  // namespace

bool ReadingCounts::add(std::string_view text) {
    const auto point = text.find('.');
    if (point == std::string_view::npos || point == 0 || point > kMaxWholeDigits ||
        text.size() != point + 1 + kDecimals) {
        return false;
    }
    std::uint64_t units = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == point) {
            continue;
        }
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        units = units * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    counts_.add(units);
    return true;
}

Summary ReadingCounts::moments() const {
    Summary s;
    const auto count = counts_.count();
    if (count == 0) {
        return s;
    }
    s.count = count;
    s.min = secondsOfUnits(counts_.min());
    s.max = secondsOfUnits(counts_.max());
    // The exact mean in units, then in seconds: one rounding of the quotient.
    const auto whole = static_cast<std::uint64_t>(counts_.sum() / count);
    const auto rest = static_cast<std::uint64_t>(counts_.sum() % count);
    s.mean =
        static_cast<double>((static_cast<long double>(whole) +
                             static_cast<long double>(rest) / static_cast<long double>(count)) /
                            static_cast<long double>(kUnitsPerSecond));
    s.stddev = counts_.stddev(s.mean, secondsOfUnits);
    return s;
}

}  // namespace protocol
