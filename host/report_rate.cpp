// ReportRate.
#include "report_rate.h"

#include <algorithm>

namespace linkping {

void ReportRate::add(Clock::time_point at) {
    if (stoppedAt_ && at > *stoppedAt_) {
        return;
    }
    times_.push_back(at);
}

void ReportRate::stopped(Clock::time_point at) {
    if (!stoppedAt_) {
        stoppedAt_ = at;
    }
}

double ReportRate::at(Clock::time_point now) {
    const Clock::time_point end = stoppedAt_ ? std::min(now, *stoppedAt_) : now;
    while (!times_.empty() && times_.front() <= end - window_) {
        times_.pop_front();
    }
    const auto inWindow =
        std::count_if(times_.begin(), times_.end(), [&](Clock::time_point t) { return t <= end; });
    return static_cast<double>(inWindow) / std::chrono::duration<double>(window_).count();
}

}  // namespace linkping
