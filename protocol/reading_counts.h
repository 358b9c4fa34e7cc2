// The readings of a run's report lines kept as a count per printed value, for
// runs of any length: the state grows with the number of distinct readings
// (a few hundred in practice), not with the number of reports. A reading is
// held in its own printed units, tenths of a nanosecond, so the sum is exact.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/statistics.h"
#include "protocol/value_counts.h"

namespace protocol {

class ReadingCounts {
  public:
    // TEXT is a report line's reading as the instrument prints it ("0.0009386662":
    // at most five digits, a point, ten decimals). False, and nothing counted,
    // for anything else.
    bool add(std::string_view text);

    std::uint64_t count() const { return counts_.count(); }
    // min, mean, max and the population's standard deviation in seconds;
    // no percentiles (left zero).
    Summary moments() const;

  private:
    ValueCounts counts_;  // in tenths of a ns, below 10^15
};

}  // namespace protocol
