// The figures of a run's round trips: min, mean, max, the population's
// standard deviation (ping's mdev) and nearest-rank percentiles.
#pragma once

#include <cstddef>

namespace protocol {

struct Summary {
    std::size_t count = 0;
    double min = 0, mean = 0, max = 0;
    double stddev = 0;  // of the population: sqrt(mean((x - mean)^2))
    double p50 = 0, p90 = 0, p99 = 0, p999 = 0;
};

}  // namespace protocol
