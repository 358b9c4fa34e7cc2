// The summary printed at the end of a run that measured.
#pragma once

#include <optional>
#include <vector>

#include "histogram.h"
#include "measurement.h"
#include "over_limit.h"
#include "protocol/statistics.h"
#include "reconnect.h"

namespace linkping {

struct SummaryOptions {
    bool quiet = false;      // no blank line before it: nothing came before
    bool histogram = false;  // --histogram
};

// Prints the summary on standard output: the figures, the link's gaps, the
// round trips over --max and the histogram, each when there is one to show.
void printSummary(const RunRecord& run, const protocol::Summary& summary, const Histogram& hist,
                  const std::vector<Gap>& gaps, const std::optional<OverLimit>& overMax,
                  SummaryOptions options);

}  // namespace linkping
