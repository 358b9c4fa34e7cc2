// The run drawn by gnuplot into an SVG or PNG file (chosen by the file's
// extension), in three panels:
// - round trip against time since the start of the run, to its end: every
//   report as a point, or for long runs the range and median of each slice
//   of time; each loss marked at the foot, each gap shaded;
// - the histogram at a bin width of whole ticks, counts on a log axis so
//   that a single outlier still shows;
// - round trip against percentile on a 1/(1 - p) axis, where the tail takes
//   as much room as the bulk, with p50, p99, p99.9 and the maximum marked.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "output_file.h"
#include "plot_data.h"
#include "run_info.h"

namespace linkping {

enum class PlotFormat { Svg, Png };

// The format a plot file's name asks for; false for anything but .svg/.png.
bool plotFormatFor(const std::string& path, PlotFormat& format);

struct PlotInput {
    const RunInfo& info;
    const PlotData& data;
    // Stretches the link was gone, in seconds since the start: shaded.
    std::vector<std::pair<double, double>> gaps = {};
    // Where the run ended, in seconds since the start: the end of the time
    // axis (0: the last report or gap).
    double endSeconds = 0;
};

// The gnuplot program: data inline, output to gnuplot's standard output.
std::string plotScript(const PlotInput& in, PlotFormat format);

// Throws std::runtime_error unless gnuplot is on PATH: checked before a run,
// so that a plot asked for cannot fail only once the run has measured.
void checkPlotter();

// Runs gnuplot (no shell: the script goes down a pipe, the image comes back on
// its standard output into `out` or `path`, so no name we were given reaches
// gnuplot's command line, and text in the script is quoted). Throws
// std::runtime_error.
void writePlot(OutputFile& out, const PlotInput& in);
void writePlot(const std::string& path, const PlotInput& in);

}  // namespace linkping
