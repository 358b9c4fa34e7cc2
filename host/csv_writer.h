// One CSV row per report, written and flushed as each report arrives so that
// a run that ends badly still leaves its data behind.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "measurement.h"

namespace linkping {

class CsvWriter {
  public:
    // Creates (truncates) `path` and writes `preamble` (lines starting "#",
    // describing the run) and the header row. Throws std::runtime_error.
    explicit CsvWriter(const std::string& path, const std::string& preamble = {});
    // Columns: host_time (Unix seconds, us), seq, ping, digit, ticks, seconds.
    void write(const Measurement& m);

  private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::string path_;
    std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace linkping
