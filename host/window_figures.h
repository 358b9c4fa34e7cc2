// Running figures over a stream of reports and losses, for the live status
// line (the whole run so far) and for interim lines (one interval each):
// count, last, min, mean, max, p99 and the losses by kind, all kept in ticks
// so that adding a report costs the same after an hour as at the start.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "round_trips.h"

namespace linkping {

class WindowFigures {
  public:
    void addReport(std::uint64_t ticks);
    // `kind` as the exports name it ("no_report", "corrupt", ...).
    void addLoss(const std::string& kind);
    // Adds `later`'s reports and losses, as if they had come here.
    void merge(const WindowFigures& later);

    std::uint64_t count() const { return rtts_.count(); }
    std::uint64_t last() const { return last_; }
    std::uint64_t min() const { return rtts_.min(); }
    std::uint64_t max() const { return rtts_.max(); }
    double meanTicks() const { return rtts_.meanTicks(); }
    // Nearest rank: the smallest reading with at least p of all at or below it
    // (0 < p <= 1). 0 for no reports.
    std::uint64_t percentile(double p) const { return rtts_.percentile(p); }

    const std::map<std::string, std::uint64_t>& losses() const { return losses_; }
    // Every loss line, duplicates (which lose no ping) included.
    std::uint64_t lossCount() const;

  private:
    std::uint64_t last_ = 0;
    RoundTrips rtts_;
    std::map<std::string, std::uint64_t> losses_;
};

// "ms" figures as the console shows them: three decimals.
double ticksToMs(double ticks);

// The pings lost among `losses` by kind: all but the duplicates.
std::uint64_t pingsLost(const std::map<std::string, std::uint64_t>& losses);

// "2 no report, 1 corrupt" or "none".
std::string lossText(const std::map<std::string, std::uint64_t>& losses);
// The same with the pings lost in percent of the pings (`reports` and the
// lost ones): "2 no report, 1 corrupt (0.0472%)", or "none".
std::string lossText(const std::map<std::string, std::uint64_t>& losses, std::uint64_t reports);

}  // namespace linkping
