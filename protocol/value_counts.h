// Readings counted once per distinct value, for runs of any length: the state
// grows with the number of distinct values (a few hundred in practice), not
// with the number of readings, and the sum is an exact integer. A value is a
// reading in whole units of the caller's choice (timer ticks, tenths of a
// nanosecond as printed); ReadingCounts and linkping's RoundTrips both count
// here.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>

namespace protocol {

class ValueCounts {
  public:
    using Counts = std::map<std::uint64_t, std::uint64_t>;  // value -> readings
    // A reading is below 2^50 units, so 128 bits hold the sum of 2^78 of them.
    __extension__ typedef unsigned __int128 Sum;

    void add(std::uint64_t value) {
        ++byValue_[value];
        ++count_;
        sum_ += value;
    }
    void merge(const ValueCounts& other);

    std::uint64_t count() const { return count_; }
    bool empty() const { return count_ == 0; }
    Sum sum() const { return sum_; }
    std::uint64_t min() const { return byValue_.empty() ? 0 : byValue_.begin()->first; }
    std::uint64_t max() const { return byValue_.empty() ? 0 : byValue_.rbegin()->first; }
    // Nearest rank (0 < p <= 1): the smallest value with at least p of all
    // readings at or below it. 0 for none.
    std::uint64_t percentile(double p) const;
    const Counts& byValue() const { return byValue_; }

    // The population's standard deviation in seconds about `mean` (seconds),
    // with `seconds(value)` a value's seconds: deviations from the mean, one
    // term per distinct value, so no cancellation for tight readings.
    template <class ToSeconds>
    double stddev(double mean, ToSeconds seconds) const {
        if (count_ == 0) {
            return 0;
        }
        double squares = 0;
        for (const auto& [value, n] : byValue_) {
            const double d = seconds(value) - mean;
            squares += static_cast<double>(n) * d * d;
        }
        return std::sqrt(squares / static_cast<double>(count_));
    }

  private:
    Counts byValue_;
    std::uint64_t count_ = 0;
    Sum sum_ = 0;
};

}  // namespace protocol
