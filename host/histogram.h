// Round-trip histogram. Bins are whole numbers of instrument ticks, so every
// bin holds the same number of possible readings; the width is a 1-2-5 step
// chosen for about twenty bins over the bulk of the samples. Samples far
// beyond the 99th percentile go to an overflow bin instead of stretching the
// scale.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "round_trips.h"

namespace linkping {

struct Histogram {
    std::uint64_t firstTick = 0;  // lower edge of the first bin
    std::uint64_t widthTicks = 1;
    std::vector<std::uint64_t> counts;
    std::uint64_t overflow = 0;  // samples at or above overflowTick()

    std::uint64_t overflowTick() const { return firstTick + widthTicks * counts.size(); }
    bool empty() const { return counts.empty(); }
};

// Bins for a run's round trips; empty for none.
Histogram makeHistogram(const RoundTrips& rtts);
// The same for samples given one by one.
Histogram makeHistogram(const std::vector<std::uint64_t>& ticks);

// Text rendering, one line per bin and the overflow bin last, edges in ms.
std::string renderHistogram(const Histogram& h);

}  // namespace linkping
