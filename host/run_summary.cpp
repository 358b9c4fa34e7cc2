// printSummary over the console's formatting.
#include "run_summary.h"

#include <fmt/format.h>

#include <cstdio>

#include "console.h"

namespace linkping {

void printSummary(const RunRecord& run, const protocol::Summary& summary, const Histogram& hist,
                  const std::vector<Gap>& gaps, const std::optional<OverLimit>& overMax,
                  SummaryOptions options) {
    fmt::print("{}{}", options.quiet ? "" : "\n", formatSummary(run, summary));
    if (!gaps.empty()) {
        fmt::print("{}\n", formatGaps(gaps));
    }
    if (overMax && overMax->count() > 0) {
        fmt::print("{}\n", overMax->text());
    }
    if (options.histogram) {
        fmt::print("{}", renderHistogram(hist));
    }
    std::fflush(stdout);
}

}  // namespace linkping
