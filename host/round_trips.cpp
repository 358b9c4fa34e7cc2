// RoundTrips.
#include "round_trips.h"

#include "protocol/report.h"

namespace linkping {

double RoundTrips::meanTicks() const {
    return counts_.empty()
               ? 0.0
               : static_cast<double>(counts_.sum()) / static_cast<double>(counts_.count());
}

protocol::Summary RoundTrips::summary() const {
    protocol::Summary s;
    if (counts_.empty()) {
        return s;
    }
    s.count = counts_.count();
    s.min = protocol::secondsOf(min());
    s.max = protocol::secondsOf(max());
    s.mean = meanTicks() * protocol::kTickSeconds;
    s.stddev = counts_.stddev(s.mean, protocol::secondsOf);
    // p / 100 as protocol::percentile computes it, so that the ranks agree for any count.
    s.p50 = protocol::secondsOf(percentile(50 / 100.0));
    s.p90 = protocol::secondsOf(percentile(90 / 100.0));
    s.p99 = protocol::secondsOf(percentile(99 / 100.0));
    s.p999 = protocol::secondsOf(percentile(99.9 / 100.0));
    return s;
}

}  // namespace linkping
