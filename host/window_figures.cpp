// WindowFigures.
#include "window_figures.h"

#include <fmt/format.h>
#include <cmath>

#include "protocol/report.h"

namespace linkping {

void WindowFigures::addReport(std::uint64_t ticks) {
    if (count_ == 0 || ticks < min_) {
        min_ = ticks;
    }
    if (count_ == 0 || ticks > max_) {
        max_ = ticks;
    }
    ++count_;
    last_ = ticks;
    sum_ += ticks;
    ++byTicks_[ticks];
}

void WindowFigures::addLoss(const std::string& kind) {
    ++losses_[kind];
}

double WindowFigures::meanTicks() const {
    return count_ == 0 ? 0.0 : static_cast<double>(sum_) / static_cast<double>(count_);
}

std::uint64_t WindowFigures::percentile(double p) const {
    if (count_ == 0) {
        return 0;
    }
    // Walking down from the top, which is short for a high percentile: the
    // answer is the first value with fewer than `rank` readings below it.
    const auto rank = static_cast<std::uint64_t>(std::ceil(p * static_cast<double>(count_) - 1e-9));
    std::uint64_t below = count_;
    for (auto it = byTicks_.rbegin(); it != byTicks_.rend(); ++it) {
        below -= it->second;
        if (below < rank) {
            return it->first;
        }
    }
    return min_;
}

std::uint64_t WindowFigures::lossCount() const {
    std::uint64_t n = 0;
    for (const auto& [kind, count] : losses_) {
        n += count;
    }
    return n;
}

double ticksToMs(double ticks) {
    return ticks * protocol::kTickSeconds * 1e3;
}

std::string lossText(const std::map<std::string, std::uint64_t>& losses) {
    std::string out;
    for (const auto& [kind, count] : losses) {
        std::string name = kind;
        for (char& c : name) {
            if (c == '_') {
                c = ' ';
            }
        }
        out += fmt::format("{}{} {}", out.empty() ? "" : ", ", count, name);
    }
    return out.empty() ? "none" : out;
}

}  // namespace linkping
