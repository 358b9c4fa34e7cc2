// Choosing histogram bins and drawing them as text.
#include "histogram.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "protocol/report.h"

namespace linkping {
namespace {

constexpr std::uint64_t kTargetBins = 20;
constexpr std::uint64_t kTargetTailBins = 10;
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
    const std::uint64_t tailFrom = h.bulkEnd();
    if (hi >= tailFrom) {
        h.tailWidthTicks =
            std::max(h.widthTicks, niceWidth((hi - tailFrom + kTargetTailBins) / kTargetTailBins));
        h.tail.assign((hi - tailFrom) / h.tailWidthTicks + 1, 0);
    }
    for (const auto& [ticks, count] : byTicks) {
        if (ticks < tailFrom) {
            h.counts[(ticks - h.firstTick) / h.widthTicks] += count;
        } else {
            h.tail[(ticks - tailFrom) / h.tailWidthTicks] += count;
        }
    }
    return h;
}

std::vector<Histogram::Bin> Histogram::bins() const {
    std::vector<Bin> out;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const std::uint64_t from = firstTick + i * widthTicks;
        out.push_back({from, from + widthTicks, counts[i]});
    }
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const std::uint64_t from = bulkEnd() + i * tailWidthTicks;
        out.push_back({from, from + tailWidthTicks, tail[i]});
    }
    return out;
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
    const std::vector<Histogram::Bin> bins = h.bins();
    std::uint64_t peak = 0;
    for (const auto& b : bins) {
        peak = std::max(peak, b.count);
    }
    // 1 for a count of 1, the whole width for the peak, logarithmic between.
    auto bar = [&](std::uint64_t count) {
        if (count == 0) {
            return std::string();
        }
        const double scale =
            peak > 1 ? std::log(static_cast<double>(count)) / std::log(static_cast<double>(peak))
                     : 1.0;
        return std::string(
            1 + static_cast<std::size_t>(std::lround(scale * static_cast<double>(kBarWidth - 1))),
            '#');
    };
    std::string out = fmt::format("histogram (bin width {:.3f} ms = {} ticks",
                                  protocol::millisecondsOf(h.widthTicks), h.widthTicks);
    if (!h.tail.empty()) {
        out += fmt::format("; from {:.3f} ms on, {:.3f} ms = {} ticks",
                           protocol::millisecondsOf(h.bulkEnd()),
                           protocol::millisecondsOf(h.tailWidthTicks), h.tailWidthTicks);
    }
    out += "; bars on a log scale):\n";
    for (const auto& b : bins) {
        out += fmt::format("  {:9.3f} - {:9.3f} ms {:>8} |{}\n", protocol::millisecondsOf(b.from),
                           protocol::millisecondsOf(b.to), b.count, bar(b.count));
    }
    return out;
}

}  // namespace linkping
