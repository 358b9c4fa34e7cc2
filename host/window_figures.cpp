// WindowFigures.
#include "window_figures.h"

#include <fmt/format.h>

#include "measurement.h"
#include "protocol/report.h"

namespace linkping {

void WindowFigures::addReport(std::uint64_t ticks) {
    last_ = ticks;
    rtts_.add(ticks);
}

void WindowFigures::addLoss(const std::string& kind) {
    ++losses_[kind];
}

void WindowFigures::merge(const WindowFigures& later) {
    if (later.count() > 0) {
        last_ = later.last_;
    }
    rtts_.merge(later.rtts_);
    for (const auto& [kind, n] : later.losses_) {
        losses_[kind] += n;
    }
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

std::uint64_t pingsLost(const std::map<std::string, std::uint64_t>& losses) {
    std::uint64_t lost = 0;
    for (const auto& [kind, count] : losses) {
        lost += kind == lossName(LossKind::Duplicate) ? 0 : count;
    }
    return lost;
}

std::string lossText(const std::map<std::string, std::uint64_t>& losses, std::uint64_t reports) {
    const std::uint64_t lost = pingsLost(losses);
    const std::string text = lossText(losses);
    return losses.empty() ? text : fmt::format("{} ({}%)", text, percentText(lost, reports + lost));
}

}  // namespace linkping
