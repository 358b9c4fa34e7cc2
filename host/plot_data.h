// What the plot draws of a run, gathered report by report in bounded memory:
// the round trips as a count per tick value (histogram and percentile
// panels), and for the time panel every report as a point up to
// kPlotPointLimit of them, then a fixed number of time buckets instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "round_trips.h"

namespace linkping {

// Above this many reports the time panel draws slices, not points.
constexpr std::size_t kPlotPointLimit = 20'000;

// Reports over time. Past kPlotPointLimit points, the points go into
// kBuckets buckets of equal width from the first report's time; when a report
// falls beyond the last bucket, the width doubles and neighbours merge, so
// the buckets always cover the run and at least half of them are in use.
// Each bucket keeps a count per tick value, up to kValuesPerBucket values;
// past that, the two neighbouring values with the fewest reports between
// them become one (at the value of the more frequent one; the lowest and the
// highest value stay as they are). The bulk of a bucket stays exact and the
// sparse tail is what merges, so a slice's minimum and maximum are exact and
// its median is exact unless it falls among merged tail values, where it is
// off by at most the distance between two of them.
class TimeTrace {
  public:
    static constexpr std::size_t kBuckets = 4096;
    static constexpr std::size_t kValuesPerBucket = 48;

    struct Slice {
        double mid = 0;  // seconds since the start
        std::uint64_t min = 0, median = 0, max = 0;
    };

    void add(double seconds, std::uint64_t ticks);

    std::uint64_t count() const { return count_; }
    bool sliced() const { return count_ > kPlotPointLimit; }
    // Every report, while not sliced(); empty after.
    const std::vector<std::pair<double, std::uint64_t>>& points() const { return points_; }
    double first() const { return first_; }
    double last() const { return last_; }
    // `n` slices of equal width from first() to last(), each with the range and
    // median of its reports; nullopt where a slice has none. A bucket counts in
    // the slice that holds its middle, so a slice's edges are those of its
    // buckets: with 2 to 4 buckets a slice, the report nearest an edge may be
    // drawn in its neighbour.
    std::vector<std::optional<Slice>> slices(std::size_t n) const;

    // The memory held, in entries: points and tick values over all buckets.
    std::size_t entries() const;

  private:
    using Counts = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // sorted by ticks
    void toBuckets();
    void bucket(double seconds, std::uint64_t ticks);
    static void addTo(Counts& c, std::uint64_t ticks, std::uint64_t n);
    // Holds `c` to kValuesPerBucket values.
    static void cap(Counts& c);

    std::uint64_t count_ = 0;
    double first_ = 0, last_ = 0;
    std::vector<std::pair<double, std::uint64_t>> points_;
    double width_ = 0;  // of a bucket, once sliced
    std::vector<Counts> buckets_;
};

// When pings were lost, for the marks on the time axis: every loss's time up
// to kPlotPointLimit of them, then kBuckets buckets of equal width from the
// start that double in width (neighbours merging) as the run grows, each
// drawn as one mark if it holds a loss.
class LossMarks {
  public:
    static constexpr std::size_t kBuckets = 4096;

    void add(double seconds);
    std::uint64_t count() const { return count_; }
    // Where the marks go, in seconds since the start, in time order.
    std::vector<double> marks() const;

  private:
    void bucket(double seconds, std::uint64_t n);

    std::uint64_t count_ = 0;
    std::vector<double> times_;
    double width_ = 0;  // of a bucket, once bucketed
    std::vector<std::uint64_t> buckets_;
};

// The plot's input, fed one report (and one loss) at a time.
struct PlotData {
    RoundTrips roundTrips;
    TimeTrace trace;
    LossMarks losses;

    void add(double seconds, std::uint64_t ticks) {
        roundTrips.add(ticks);
        trace.add(seconds, ticks);
    }
    void addLoss(double seconds) { losses.add(seconds); }
};

}  // namespace linkping
