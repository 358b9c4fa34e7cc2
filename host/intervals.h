// Interim figures: the run cut into intervals of a fixed length from its
// start (0 to DUR, DUR to 2 DUR, ...), each with the figures of the reports
// and losses that fell in it. An interval with nothing in it (the link gone,
// the button not pressed) still closes, with a count of 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "window_figures.h"

namespace linkping {

struct IntervalRecord {
    std::uint64_t index = 0;  // 1 for the first
    double fromSeconds = 0;   // since the start of the run
    double toSeconds = 0;     // shorter than a whole interval for the last one
    std::chrono::system_clock::time_point end;
    WindowFigures figures;
};

class Intervals {
  public:
    using TimePoint = std::chrono::system_clock::time_point;

    Intervals(std::chrono::microseconds period, TimePoint start);

    // Each first closes the intervals that ended before `at` (into closed()).
    void addReport(TimePoint at, std::uint64_t ticks);
    void addLoss(TimePoint at, const std::string& kind);
    // Closes every interval that has ended by `now`; returns how many did.
    std::size_t advance(TimePoint now);
    // Closes the interval under way at `end`, unless it is empty and no time passed.
    void finish(TimePoint end);

    // Intervals closed so far, oldest first; takeNew() hands out each once.
    const std::vector<IntervalRecord>& closed() const { return closed_; }
    std::vector<IntervalRecord> takeNew();

  private:
    std::chrono::microseconds period_;
    TimePoint start_;
    IntervalRecord current_;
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
