// One CSV row per report and per loss, written and flushed as each report arrives so that
// a run that ends badly still leaves its data behind.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "intervals.h"
#include "measurement.h"

namespace linkping {

class CsvWriter {
  public:
    // Creates (truncates) `path` and writes `preamble` (lines starting "#",
    // describing the run) and the header row. Throws std::runtime_error.
    // With `intervalColumns`, seven more columns for interval rows (empty in
    // the others): reports, min_us, mean_us, max_us, p99_us, losses,
    // loss_percent.
    explicit CsvWriter(const std::string& path, const std::string& preamble = {},
                       bool intervalColumns = false);
    // Columns: host_time (Unix seconds, us), seq, ping, digit, ticks, seconds,
    // outcome ("report", or the loss: no_report, corrupt, mismatched, duplicate).
    void write(const Measurement& m);
    // A ping without a valid report, or a doubled line: ticks and seconds empty.
    void write(const Loss& l);
    // The link gone from `from` for `seconds`: outcome "gap", its length in seconds.
    void writeGap(std::chrono::system_clock::time_point from, double seconds);
    // An interval's figures at its end: outcome "interval", seq the interval's
    // number, seconds its length, losses as "kind=count;...".
    void writeInterval(const IntervalRecord& r);

  private:
    void row(std::chrono::system_clock::time_point t, const std::string& rest,
             const std::string& intervalFields = {});
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::string path_;
    bool intervalColumns_;
    std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace linkping
