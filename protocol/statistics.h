// Statistics of a run's round trips: min, mean, max and the population's
// standard deviation (ping's mdev), and nearest-rank percentiles.
#pragma once

#include <cstddef>
#include <vector>

namespace protocol {

struct Summary {
    std::size_t count = 0;
    double min = 0, mean = 0, max = 0;
    double stddev = 0;  // of the population: sqrt(mean((x - mean)^2))
    double p50 = 0, p90 = 0, p99 = 0, p999 = 0;
};

// Percentile p (0 < p <= 100) of `sorted` by the nearest-rank rule: the
// smallest sample with at least p % of all samples at or below it. It is
// always one of the samples, so it never claims a time that was not seen.
double percentile(const std::vector<double>& sorted, double p);

// All zero for no samples. The mean is summed in the samples' own order.
Summary summarize(const std::vector<double>& samples);
// The same without the percentiles (left zero), and so without a sorted copy
// of the samples: for a run of hours that prints only these.
Summary moments(const std::vector<double>& samples);

}  // namespace protocol
