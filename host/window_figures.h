// Running figures over a stream of reports and losses, for the live status
// line (the whole run so far) and for interim lines (one interval each):
// count, last, min, mean, max, p99 and the losses by kind, all kept in ticks
// so that adding a report costs the same after an hour as at the start.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace linkping {

class WindowFigures {
  public:
    void addReport(std::uint64_t ticks);
    // `kind` as the exports name it ("no_report", "corrupt", ...).
    void addLoss(const std::string& kind);

    std::uint64_t count() const { return count_; }
    std::uint64_t last() const { return last_; }
    std::uint64_t min() const { return min_; }
    std::uint64_t max() const { return max_; }
    double meanTicks() const;
    // Nearest rank: the smallest reading with at least p of all at or below it
    // (0 < p <= 1). 0 for no reports.
    std::uint64_t percentile(double p) const;

    const std::map<std::string, std::uint64_t>& losses() const { return losses_; }
    std::uint64_t lossCount() const;

  private:
    std::uint64_t count_ = 0, last_ = 0, min_ = 0, max_ = 0;
    std::uint64_t sum_ = 0;
    // Readings are whole ticks in a narrow band: one entry per distinct value.
    std::map<std::uint64_t, std::uint64_t> byTicks_;
    std::map<std::string, std::uint64_t> losses_;
};

// "ms" figures as the console shows them: three decimals.
double ticksToMs(double ticks);

// "2 no report, 1 corrupt" or "none".
std::string lossText(const std::map<std::string, std::uint64_t>& losses);

}  // namespace linkping
