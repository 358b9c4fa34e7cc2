// ReadingCounts.
#include "protocol/reading_counts.h"

#include <cmath>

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
    ++byValue_[units];
    ++count_;
    sum_ += units;
    return true;
}

Summary ReadingCounts::moments() const {
    Summary s;
    if (count_ == 0) {
        return s;
    }
    s.count = count_;
    s.min = secondsOfUnits(byValue_.begin()->first);
    s.max = secondsOfUnits(byValue_.rbegin()->first);
    // The exact mean in units, then in seconds: one rounding of the quotient.
    const auto whole = static_cast<std::uint64_t>(sum_ / count_);
    const auto rest = static_cast<std::uint64_t>(sum_ % count_);
    s.mean =
        static_cast<double>((static_cast<long double>(whole) +
                             static_cast<long double>(rest) / static_cast<long double>(count_)) /
                            static_cast<long double>(kUnitsPerSecond));
    // Deviations from the mean, one term per distinct reading.
    double squares = 0;
    for (const auto& [units, n] : byValue_) {
        const double d = secondsOfUnits(units) - s.mean;
        squares += static_cast<double>(n) * d * d;
    }
    s.stddev = std::sqrt(squares / static_cast<double>(count_));
    return s;
}

}  // namespace protocol
