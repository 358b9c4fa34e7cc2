// Names and counts of losses.
#include "measurement.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

namespace linkping {

const char* lossName(LossKind kind) {
    switch (kind) {
        case LossKind::NoReport:
            return "no_report";
        case LossKind::Corrupt:
            return "corrupt";
        case LossKind::Mismatched:
            return "mismatched";
        case LossKind::Duplicate:
            return "duplicate";
    }
    return "?";
}

std::string percentText(std::uint64_t part, std::uint64_t whole) {
    if (part == 0 || whole == 0) {
        return "0";
    }
    if (part >= whole) {
        return "100";
    }
    const double p = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    // Decimals for three significant digits: 2 for 1 to 10, 4 for 0.01 to 0.1.
    int decimals = std::max(0, 2 - static_cast<int>(std::floor(std::log10(p))));
    std::string text;
    for (;; ++decimals) {
        text = fmt::format("{:.{}f}", p, decimals);
        if (text.find('.') != std::string::npos) {
            text.erase(text.find_last_not_of('0') + 1);
            if (text.back() == '.') {
                text.pop_back();
            }
        }
        if (text != "100") {
            return text;
        }
    }
}

std::uint64_t Totals::count(LossKind kind) const {
    switch (kind) {
        case LossKind::NoReport:
            return noReport;
        case LossKind::Corrupt:
            return corrupt;
        case LossKind::Mismatched:
            return mismatched;
        case LossKind::Duplicate:
            return duplicate;
    }
    return 0;
}

}  // namespace linkping
