// RoundTrips.
#include "round_trips.h"

#include <algorithm>
#include <cmath>

#include "protocol/report.h"

namespace linkping {

void RoundTrips::add(std::uint64_t ticks) {
    ++byTicks_[ticks];
    ++count_;
    sum_ += ticks;
}

void RoundTrips::merge(const RoundTrips& other) {
    for (const auto& [ticks, n] : other.byTicks_) {
        byTicks_[ticks] += n;
    }
    count_ += other.count_;
    sum_ += other.sum_;
}

double RoundTrips::meanTicks() const {
    return count_ == 0 ? 0.0 : static_cast<double>(sum_) / static_cast<double>(count_);
}

std::uint64_t RoundTrips::percentile(double p) const {
    if (count_ == 0) {
        return 0;
    }
    // As protocol::percentile: guard against 99.9 % of 1000 computing as 999.0000000001.
    auto rank = static_cast<std::uint64_t>(std::ceil(p * static_cast<double>(count_) - 1e-9));
    rank = std::clamp<std::uint64_t>(rank, 1, count_);
    std::uint64_t seen = 0;
    for (const auto& [ticks, n] : byTicks_) {
        seen += n;
        if (seen >= rank) {
            return ticks;
        }
    }
    return max();
}

protocol::Summary RoundTrips::summary() const {
    protocol::Summary s;
    if (count_ == 0) {
        return s;
    }
    s.count = count_;
    s.min = protocol::secondsOf(min());
    s.max = protocol::secondsOf(max());
    s.mean = meanTicks() * protocol::kTickSeconds;
    // Deviations from the mean, one term per distinct value.
    double squares = 0;
    for (const auto& [ticks, n] : byTicks_) {
        const double d = protocol::secondsOf(ticks) - s.mean;
        squares += static_cast<double>(n) * d * d;
    }
    s.stddev = std::sqrt(squares / static_cast<double>(count_));
    // p / 100 as protocol::percentile computes it, so that the ranks agree for any count.
    s.p50 = protocol::secondsOf(percentile(50 / 100.0));
    s.p90 = protocol::secondsOf(percentile(90 / 100.0));
    s.p99 = protocol::secondsOf(percentile(99 / 100.0));
    s.p999 = protocol::secondsOf(percentile(99.9 / 100.0));
    return s;
}

}  // namespace linkping
