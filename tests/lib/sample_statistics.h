// The tests' oracle for a run's figures: min, mean, max, the population's
// standard deviation and nearest-rank percentiles, computed plainly over every
// sample kept one by one. The programs count readings per value instead
// (protocol::ValueCounts); the tests hold those counts to this.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "protocol/statistics.h"

namespace linkping::test {

// Percentile p (0 < p <= 100) of `sorted` by the nearest-rank rule: the
// smallest sample with at least p % of all samples at or below it.
inline double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) {
        return 0;
    }
    const double n = static_cast<double>(sorted.size());
    // Guard against 99.9 % of 1000 computing as 999.0000000001.
    auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * n - 1e-9));
    rank = std::clamp<std::size_t>(rank, 1, sorted.size());
    return sorted[rank - 1];
}

// All zero for no samples. The mean is summed in the samples' own order.
inline protocol::Summary summarize(const std::vector<double>& samples) {
    protocol::Summary s;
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
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    s.min = sorted.front();
    s.max = sorted.back();
    s.p50 = percentile(sorted, 50);
    s.p90 = percentile(sorted, 90);
    s.p99 = percentile(sorted, 99);
    s.p999 = percentile(sorted, 99.9);
    return s;
}

}  // namespace linkping::test
