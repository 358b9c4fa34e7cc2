// The run's files: --csv written as the reports come, --json and --plot at
// the end. All are opened before the port is touched, so that a name that
// cannot be written ends the run before it measures.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "csv_writer.h"
#include "histogram.h"
#include "live_view.h"
#include "measurement.h"
#include "output_file.h"
#include "over_limit.h"
#include "plot_data.h"
#include "protocol/statistics.h"
#include "reconnect.h"
#include "run_info.h"

namespace linkping {

// The files asked for; an empty name for none.
struct ExportPaths {
    std::string csv, json, plot;
};

class Exports {
  public:
    Exports() = default;
    Exports(const Exports&) = delete;  // the view's hooks point here
    Exports& operator=(const Exports&) = delete;

    // Opens the CSV (with `info` at its top, and interval rows if
    // `intervals`), the JSON file and, once gnuplot is found, the plot file.
    // Throws std::runtime_error. `info` must outlive this.
    void open(const ExportPaths& paths, const RunInfo& info, bool intervals);

    // Has `view` hand its reports, losses, intervals and gaps to the CSV and
    // the plot's data, and its reports to `overMax` too, which must outlive
    // the view's use of them.
    void attach(LiveView& view, std::optional<OverLimit>& overMax);

    // Writes the JSON file and the plot of the finished run (`end` its end).
    // False, the reason told, when one cannot be written.
    bool write(const RunRecord& run, const protocol::Summary& summary, const Histogram& hist,
               const LiveView& view, const std::vector<Gap>& gaps,
               std::chrono::system_clock::time_point end);

  private:
    const RunInfo* info_ = nullptr;
    bool intervals_ = false;
    std::unique_ptr<CsvWriter> csv_;
    std::optional<OutputFile> json_, plot_;
    std::optional<PlotData> plotData_;  // gathered as the reports come, in bounded memory
};

}  // namespace linkping
