// Choosing histogram bins and drawing them as text.
#include "histogram.h"

#include <fmt/format.h>
#include <algorithm>

#include "protocol/report.h"

namespace linkping {
namespace {

constexpr std::uint64_t kTargetBins = 20;
constexpr std::size_t kBarWidth = 50;

std::uint64_t niceWidth(std::uint64_t atLeast) {
    for (std::uint64_t decade = 1;; decade *= 10) {
        for (std::uint64_t step : {1, 2, 5}) {
            if (step * decade >= atLeast) {
                return step * decade;
            }
        }
    }
}

}  // namespace

Histogram makeHistogram(const RoundTrips& rtts) {
    Histogram h;
    const std::uint64_t n = rtts.count();
    if (n == 0) {
        return h;
    }
    const RoundTrips::Counts& byTicks = rtts.byTicks();
    const std::uint64_t lo = byTicks.begin()->first;
    const std::uint64_t hi = byTicks.rbegin()->first;
    // The sample at sorted index min(n - 1, ceil(0.99 n) - 1).
    const std::uint64_t p99Index = std::min(n - 1, (n * 99 + 99) / 100 - 1);
    std::uint64_t p99 = hi, below = 0;
    for (const auto& [ticks, count] : byTicks) {
        below += count;
        if (below > p99Index) {
            p99 = ticks;
            break;
        }
    }
    // Outliers count as such once they lie more than twice the bulk's span away.
    const std::uint64_t top = (hi - lo <= 2 * (p99 - lo)) ? hi : p99;

    h.widthTicks = niceWidth((top - lo + kTargetBins - 1) / kTargetBins);
    h.firstTick = lo / h.widthTicks * h.widthTicks;
    h.counts.assign((top - h.firstTick) / h.widthTicks + 1, 0);
    for (const auto& [ticks, count] : byTicks) {
        const std::uint64_t bin = (ticks - h.firstTick) / h.widthTicks;
        if (bin < h.counts.size()) {
            h.counts[bin] += count;
        } else {
            h.overflow += count;
        }
    }
    return h;
}

Histogram makeHistogram(const std::vector<std::uint64_t>& ticks) {
    RoundTrips rtts;
    for (std::uint64_t t : ticks) {
        rtts.add(t);
    }
    return makeHistogram(rtts);
}

std::string renderHistogram(const Histogram& h) {
    if (h.empty()) {
        return "histogram: no round trips\n";
    }
    const std::uint64_t peak =
        std::max(h.overflow, *std::max_element(h.counts.begin(), h.counts.end()));
    auto bar = [&](std::uint64_t count) {
        std::size_t len = static_cast<std::size_t>(count * kBarWidth / peak);
        if (count > 0 && len == 0) {
            len = 1;
        }
        return std::string(len, '#');
    };
    std::string out = fmt::format("histogram (bin width {:.3f} ms = {} ticks):\n",
                                  protocol::millisecondsOf(h.widthTicks), h.widthTicks);
    for (std::size_t i = 0; i < h.counts.size(); ++i) {
        const std::uint64_t from = h.firstTick + i * h.widthTicks;
        out += fmt::format("  {:9.3f} - {:9.3f} ms {:>8} |{}\n", protocol::millisecondsOf(from),
                           protocol::millisecondsOf(from + h.widthTicks), h.counts[i],
                           bar(h.counts[i]));
    }
    out +=
        fmt::format("  {:>9} {:9.3f} ms {:>8} |{}\n",
                    ">=", protocol::millisecondsOf(h.overflowTick()), h.overflow, bar(h.overflow));
    return out;
}

}  // namespace linkping
