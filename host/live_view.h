// What linkping shows while it runs. On a terminal: one status line,
// rewritten in place a few times a second, with the run's figures so far
// (reports, last, min, mean, max, p99, losses by kind, the report rate
// against the line's limit). With --lines, or when the output is not a
// terminal, one line per report and per loss instead, so pipes and logs keep
// every event. Interim lines (--interval) and notices are printed above the
// status line, which is drawn again below them.
//
// The status line is drawn by a thread of its own, so it keeps moving while
// the link is silent (waiting for the button, the adapter gone). All output,
// and every sink called for an event, runs under one lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "intervals.h"
#include "measurement.h"
#include "report_rate.h"
#include "window_figures.h"

namespace linkping {

// The most reports per second the link can carry: a round trip takes 18
// character times of the 2,400 a second the line has (the ping, the answer
// coming back on the other wire, the 16 characters of the report line).
constexpr double kReportRateLimit = 2400.0 / 18.0;

enum class LiveMode {
    Status,  // one status line, rewritten in place
    Lines,   // one line per report and per loss
    Quiet,   // nothing but notices
};

struct LiveFigures {
    WindowFigures run;
    double rate = 0;                   // reports per second over the last seconds
    std::optional<double> gapSeconds;  // the link is gone, for this long
    std::uint64_t gaps = 0;
};

// The status line for `f`, cut to `width` characters (0: no limit).
std::string formatStatusLine(const LiveFigures& f, std::size_t width);

class LiveView {
  public:
    using TimePoint = std::chrono::system_clock::time_point;

    struct Options {
        LiveMode mode = LiveMode::Status;
        std::optional<std::chrono::microseconds> interval;
        std::chrono::milliseconds refresh{250};
    };

    // `out` takes the status line, the per-report lines and interim lines;
    // `err` the notices. `start` is when the run began (intervals count from it).
    LiveView(std::FILE* out, std::FILE* err, Options options, TimePoint start);
    ~LiveView();
    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    // Sinks called under the lock: each report, loss and closed interval.
    std::function<void(const Measurement&)> onReport;
    std::function<void(const Loss&)> onLoss;
    std::function<void(const IntervalRecord&)> onInterval;
    // When the link is back: since when it was gone, for how many seconds.
    std::function<void(TimePoint from, double seconds)> onGap;

    // Starts drawing the status line (in Status mode).
    void begin();
    void report(const Measurement& m);
    void loss(const Loss& l);
    // One line on `err`; the status line stays where it was.
    void notice(const std::string& text);
    // The run stops measuring: the rate shown is that of the time before.
    void stopping();
    void gapBegan(TimePoint at);
    void gapEnded(TimePoint at);
    // Closes the last interval, takes the status line off the screen and
    // stops the drawing thread. Called once, before the summary is printed.
    void finish(TimePoint end);

    std::vector<IntervalRecord> intervals() const;
    // What failed in a sink called by the drawing thread; empty if nothing.
    std::string failure() const;

  private:
    using Steady = std::chrono::steady_clock;

    void drawLoop();
    // With the lock held.
    void clearStatus();
    void drawStatus();
    void printIntervals();
    void printLine(std::FILE* f, const std::string& text);

    std::FILE* out_;
    std::FILE* err_;
    Options options_;
    TimePoint start_;
    bool sameTerminal_ = false;  // out and err are one terminal

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    LiveFigures figures_;
    std::optional<Intervals> intervals_;
    ReportRate rate_;
    std::optional<TimePoint> gapFrom_;
    bool statusShown_ = false;
    bool drawing_ = false;
    bool stop_ = false;
    bool finished_ = false;
    std::string failure_;
    std::thread thread_;
};

}  // namespace linkping
