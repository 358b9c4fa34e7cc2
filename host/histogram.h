// Round-trip histogram. Bins are whole numbers of instrument ticks, so every
// bin holds the same number of possible readings; the width is a 1-2-5 step
// chosen for about twenty bins over the bulk of the samples. Samples far
// beyond the 99th percentile go to tail bins, wider ones (again a 1-2-5 step,
// about ten of them) that reach the maximum, so that the scale shows the
// bulk and still says where the outliers lie.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "round_trips.h"

namespace linkping {

struct Histogram {
    struct Bin {
        std::uint64_t from = 0, to = 0;  // ticks, from <= t < to
        std::uint64_t count = 0;
    };

    std::uint64_t firstTick = 0;  // lower edge of the first bin
    std::uint64_t widthTicks = 1;
    std::vector<std::uint64_t> counts;
    // Past the bulk, from bulkEnd(): bins of tailWidthTicks, the last holding the maximum.
    std::uint64_t tailWidthTicks = 0;
    std::vector<std::uint64_t> tail;

    std::uint64_t bulkEnd() const { return firstTick + widthTicks * counts.size(); }
    bool empty() const { return counts.empty(); }
    // Every bin, the bulk's and the tail's, in order.
    std::vector<Bin> bins() const;
};

// Bins for a run's round trips; empty for none.
Histogram makeHistogram(const RoundTrips& rtts);
// The same for samples given one by one.
Histogram makeHistogram(const std::vector<std::uint64_t>& ticks);

// Text rendering, one line per bin, edges in ms, each with its count and a
// bar on a log scale (a bin of 1 next to one of 50,000 still shows).
std::string renderHistogram(const Histogram& h);

}  // namespace linkping
