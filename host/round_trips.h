// The round trips of a run, kept as a count per tick value: readings are
// whole ticks in a narrow band, so the state grows with the number of
// distinct values seen, not with the length of the run, and still gives
// exact nearest-rank percentiles. Sums are exact integers, so the mean does
// not drift over millions of reports.
#pragma once

#include <cstdint>
#include <map>

#include "protocol/statistics.h"

namespace linkping {

class RoundTrips {
  public:
    using Counts = std::map<std::uint64_t, std::uint64_t>;  // ticks -> reports

    void add(std::uint64_t ticks);
    void merge(const RoundTrips& other);

    std::uint64_t count() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::uint64_t min() const { return byTicks_.empty() ? 0 : byTicks_.begin()->first; }
    std::uint64_t max() const { return byTicks_.empty() ? 0 : byTicks_.rbegin()->first; }
    // Mean in ticks, from the exact sum.
    double meanTicks() const;
    // Nearest rank (0 < p <= 1): the smallest reading with at least p of all
    // readings at or below it. 0 for none.
    std::uint64_t percentile(double p) const;
    const Counts& byTicks() const { return byTicks_; }

    // The figures of protocol::summarize over the same readings in seconds.
    protocol::Summary summary() const;

  private:
    Counts byTicks_;
    std::uint64_t count_ = 0;
    // A reading is below 2^29 ticks (an hour's time-out), so 64 bits hold the
    // sum of 2^35 of them: years at the link's report rate.
    std::uint64_t sum_ = 0;
};

}  // namespace linkping
