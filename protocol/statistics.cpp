// Summary figures over a set of round-trip samples.
#include "protocol/statistics.h"

#include <algorithm>
#include <cmath>

namespace protocol {

double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) {
        return 0;
    }
    const double n = static_cast<double>(sorted.size());
    // Guard against 99.9 % of 1000 computing as 999.0000000001.
    auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * n - 1e-9));
    rank = std::clamp<std::size_t>(rank, 1, sorted.size());
    return sorted[rank - 1];
}

Summary moments(const std::vector<double>& samples) {
    Summary s;
    if (samples.empty()) {
        return s;
    }
    const double n = static_cast<double>(samples.size());
    s.count = samples.size();
    double sum = 0;
    for (double x : samples) {
        sum += x;
    }
    s.mean = sum / n;
    // Deviations from the mean, not sum of squares minus square of sums: no
    // cancellation for tight samples.
    double squares = 0;
    for (double x : samples) {
        squares += (x - s.mean) * (x - s.mean);
    }
    s.stddev = std::sqrt(squares / n);
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    s.min = *lo;
    s.max = *hi;
    return s;
}

Summary summarize(const std::vector<double>& samples) {
    Summary s = moments(samples);
    if (samples.empty()) {
        return s;
    }
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    s.p50 = percentile(sorted, 50);
    s.p90 = percentile(sorted, 90);
    s.p99 = percentile(sorted, 99);
    s.p999 = percentile(sorted, 99.9);
    return s;
}

}  // namespace protocol
