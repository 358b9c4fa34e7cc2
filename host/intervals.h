// Interim figures: the run cut into intervals of a fixed length from its
// start (0 to DUR, DUR to 2 DUR, ...), each with the figures of the reports
// and losses that fell in it. An interval with nothing in it (the link gone,
// the button not pressed) still closes, with a count of 0. The last interval
// ends with the run; one shorter than a tenth of DUR (the burst under way
// running out after the stop) joins the one before, so an interval is handed
// out a tenth of DUR after its end, once it is sure to be final.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "window_figures.h"

namespace linkping {

// A closed interval's figures, fixed: what its line, CSV row and JSON show,
// without the counts per tick value they came from, so that a long run of
// short intervals holds a few numbers for each.
struct IntervalFigures {
    IntervalFigures() = default;
    explicit IntervalFigures(const WindowFigures& f)
        : count_(f.count()),
          min_(f.min()),
          max_(f.max()),
          p99_(f.percentile(0.99)),
          mean_(f.meanTicks()),
          losses_(f.losses()) {}

    std::uint64_t count() const { return count_; }
    std::uint64_t min() const { return min_; }
    std::uint64_t max() const { return max_; }
    std::uint64_t p99() const { return p99_; }
    double meanTicks() const { return mean_; }
    const std::map<std::string, std::uint64_t>& losses() const { return losses_; }
    std::uint64_t lost() const { return pingsLost(losses_); }

  private:
    std::uint64_t count_ = 0, min_ = 0, max_ = 0, p99_ = 0;
    double mean_ = 0;
    std::map<std::string, std::uint64_t> losses_;
};

struct IntervalRecord {
    std::uint64_t index = 0;  // 1 for the first
    double fromSeconds = 0;   // since the start of the run
    double toSeconds = 0;     // shorter than a whole interval for the last one
    std::chrono::system_clock::time_point end;
    IntervalFigures figures;
};

class Intervals {
  public:
    using TimePoint = std::chrono::system_clock::time_point;

    Intervals(std::chrono::microseconds period, TimePoint start);

    // Each first closes the intervals that ended before `at` (into closed()).
    void addReport(TimePoint at, std::uint64_t ticks);
    void addLoss(TimePoint at, const std::string& kind);
    // Closes every interval that has ended by `now`, and hands out (into
    // closed()) those ended a tenth of DUR before; returns how many it handed out.
    std::size_t advance(TimePoint now);
    // Closes the interval under way at `end`, unless it is empty and no time
    // passed; joins it to the one before if it is shorter than a tenth of DUR.
    void finish(TimePoint end);

    // Intervals final so far, oldest first; takeNew() hands out each once.
    const std::vector<IntervalRecord>& closed() const { return closed_; }
    std::vector<IntervalRecord> takeNew();

  private:
    std::chrono::microseconds period_;
    TimePoint start_;
    // The interval under way has ended: it waits (held_) for the next to
    // last a tenth of DUR, and the next begins.
    void close();
    void release();

    IntervalRecord current_;  // its figures filled in when it is final
    WindowFigures open_;      // of the interval under way
    // The last interval ended, not yet final: a short last one may join it.
    std::optional<std::pair<IntervalRecord, WindowFigures>> held_;
    std::vector<IntervalRecord> closed_;
    std::size_t handedOut_ = 0;
    bool finished_ = false;
};

// "interval 3, 2:00 to 3:00: 7993 reports, min 0.905 mean 1.789 max 6.886
// p99 3.977 ms, losses none" (no newline).
std::string formatIntervalLine(const IntervalRecord& r);

// One interval for the JSON document: times in seconds, round trips in us.
nlohmann::json intervalJson(const IntervalRecord& r);

}  // namespace linkping
