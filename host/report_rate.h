// The report rate the status line shows: reports per second over the last
// seconds of measuring. Once the run stops measuring (the stop sent, the
// burst under way running out) the window ends where measuring did, so the
// last figure shown is the rate the run measured at, not one diluted by the
// quiet end.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

namespace linkping {

class ReportRate {
  public:
    using Clock = std::chrono::steady_clock;

    explicit ReportRate(Clock::duration window = std::chrono::seconds(2)) : window_(window) {}

    void add(Clock::time_point at);
    // Measuring ended at `at`; reports after it are the burst running out.
    void stopped(Clock::time_point at);
    // Measuring again (the device back after a gap).
    void resumed() { stoppedAt_.reset(); }
    // Reports per second in the window that ends at `now`, or where measuring ended.
    double at(Clock::time_point now);

  private:
    Clock::duration window_;
    std::deque<Clock::time_point> times_;  // within the window, oldest first
    std::optional<Clock::time_point> stoppedAt_;
};

}  // namespace linkping
