// The round trips of a run, kept as a count per tick value
// (protocol::ValueCounts): readings are whole ticks in a narrow band, so the
// state grows with the number of distinct values seen, not with the length of
// the run, and still gives exact nearest-rank percentiles. Sums are exact
// integers, so the mean does not drift over millions of reports.
#pragma once

#include <cstdint>

#include "protocol/statistics.h"
#include "protocol/value_counts.h"

namespace linkping {

class RoundTrips {
  public:
    using Counts = protocol::ValueCounts::Counts;  // ticks -> reports

    void add(std::uint64_t ticks) { counts_.add(ticks); }
    void merge(const RoundTrips& other) { counts_.merge(other.counts_); }

    std::uint64_t count() const { return counts_.count(); }
    bool empty() const { return counts_.empty(); }
    std::uint64_t min() const { return counts_.min(); }
    std::uint64_t max() const { return counts_.max(); }
    // Mean in ticks, from the exact sum.
    double meanTicks() const;
    // Nearest rank (0 < p <= 1): the smallest reading with at least p of all
    // readings at or below it. 0 for none.
    std::uint64_t percentile(double p) const { return counts_.percentile(p); }
    const Counts& byTicks() const { return counts_.byValue(); }

    // The run's figures over the same readings in seconds.
    protocol::Summary summary() const;

  private:
    protocol::ValueCounts counts_;
};

}  // namespace linkping
