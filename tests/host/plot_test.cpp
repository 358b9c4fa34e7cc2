// The plot: the gnuplot program for a known run (time axis, histogram bins,
// percentile levels and marks), the SVG gnuplot makes of it (three panels),
// and a device name that tries to break out of gnuplot's strings.
#include "plot.h"
#include "temp_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace linkping {
namespace {

namespace fs = std::filesystem;

// `ticks[i]` reported `i * step` after the start, plus `offset`.
PlotData run(const RunInfo& info, const std::vector<std::uint64_t>& ticks,
             std::chrono::microseconds step, std::chrono::microseconds offset = {}) {
    PlotData data;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        data.add(secondsSinceStart(info, info.start + offset + step * static_cast<long>(i)),
                 ticks[i]);
    }
    return data;
}

// The lines of the inline data block `name`.
std::vector<std::string> block(const std::string& script, const std::string& name) {
    std::vector<std::string> lines;
    const auto at = script.find(name + " << EOD\n");
    if (at == std::string::npos) {
        return lines;
    }
    std::istringstream in(script.substr(at));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line) && line != "EOD") {
        lines.push_back(line);
    }
    return lines;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

RunInfo info(std::string device = "/tmp/link") {
    return RunInfo{"9.9", std::move(device), std::chrono::system_clock::now(), {}};
}

TEST(Plot, TimeAxisIsSecondsSinceTheStartAndBinsCoverEverySample) {
    const RunInfo i = info();
    // 2 s of waiting for the button, then one report every 10 ms.
    const auto ms =
        run(i, {100, 100, 101, 250}, std::chrono::milliseconds(10), std::chrono::seconds(2));
    const std::string script = plotScript({i, ms}, PlotFormat::Svg);
    const auto time = block(script, "$time");
    ASSERT_EQ(time.size(), 4u);
    EXPECT_EQ(time[0], "2.000000 0.853");
    EXPECT_EQ(time[3], "2.030000 2.133");
    // 151 ticks of range fit 250 one-tick bins: one bin per distinct value.
    EXPECT_EQ(block(script, "$bins"),
              (std::vector<std::string>{"0.8576 2", "0.8661 1", "2.1376 1"}));
    EXPECT_NE(script.find("set logscale y"), std::string::npos);
    EXPECT_NE(script.find("set xlabel 'time since start (s)'"), std::string::npos);

    // A gap in the link: shaded in the time panel only.
    const std::string withGap = plotScript({i, ms, {{0.5, 1.75}}}, PlotFormat::Svg);
    const auto band = withGap.find("set object 1 rect from 0.500000, graph 0 to 1.750000, graph 1");
    ASSERT_NE(band, std::string::npos);
    EXPECT_LT(band, withGap.find("plot $time"));
    EXPECT_LT(withGap.find("plot $time"), withGap.find("unset object"));
    EXPECT_LT(withGap.find("unset object"), withGap.find("plot $bins"));
    EXPECT_NE(withGap.find("'link gone'"), std::string::npos);
}

// A 45 s run: the axis ends at 45 s, not at the next round tick, and each
// loss is a mark on it; past kPlotPointLimit losses, one mark per stretch
// of time that holds any.
TEST(Plot, TimeAxisEndsWithTheRunAndMarksEachLoss) {
    const RunInfo i = info();
    PlotData data = run(i, {100, 110, 120, 130}, std::chrono::seconds(10), std::chrono::seconds(2));
    data.addLoss(7.25);
    data.addLoss(3.5);
    const std::string script = plotScript({i, data, {}, 45.0}, PlotFormat::Svg);
    EXPECT_NE(script.find("set xrange [0:45.000000]\n"), std::string::npos) << script;
    EXPECT_LT(script.find("set xrange [0:45.000000]"), script.find("plot $time"));
    EXPECT_EQ(block(script, "$losses"), (std::vector<std::string>{"3.500000", "7.250000"}));
    EXPECT_NE(script.find("$losses using 1:(0.025) axes x1y2"), std::string::npos);
    EXPECT_NE(script.find("title '2 lost'"), std::string::npos);
    // No losses: no marks, nothing on the second axis.
    EXPECT_EQ(plotScript({i, run(i, {100}, {}), {}, 45.0}, PlotFormat::Svg).find("$losses"),
              std::string::npos);

    LossMarks many;
    for (std::size_t k = 0; k <= kPlotPointLimit; ++k)
        many.add(10.0 + 0.01 * static_cast<double>(k));  // 10 s to 210 s
    many.add(3600);                                      // and one an hour in
    EXPECT_EQ(many.count(), kPlotPointLimit + 2);
    const auto marks = many.marks();
    EXPECT_LE(marks.size(), LossMarks::kBuckets);
    EXPECT_LT(std::abs(marks.front() - 10), 1.0);
    EXPECT_LT(std::abs(marks.back() - 3600), 1.0);
    EXPECT_TRUE(std::is_sorted(marks.begin(), marks.end()));
}

TEST(Plot, PercentilePanelMarksTheTailOnTheOneOverOneMinusPAxis) {
    const RunInfo i = info();
    // 2000 samples: 1980 at 100 ticks, 18 at 200, 1 at 300, 1 at 1000.
    std::vector<std::uint64_t> ticks(1980, 100);
    ticks.insert(ticks.end(), 18, 200);
    ticks.push_back(300);
    ticks.push_back(1000);
    const std::string script =
        plotScript({i, run(i, ticks, std::chrono::milliseconds(7))}, PlotFormat::Svg);

    // Each value holds from 1/(1 - first/n) to 1/(1 - (last + 1)/n), the
    // maximum up to n; every mark lies on that curve.
    EXPECT_EQ(block(script, "$tail"),
              (std::vector<std::string>{"1 0.853", "100 0.853", "100 1.707", "1000 1.707",
                                        "1000 2.560", "2000 2.560", "2000 8.533", "2000 8.533"}));
    EXPECT_EQ(block(script, "$p50"), (std::vector<std::string>{"2 0.853 \"p50 0.853 ms\""}));
    EXPECT_EQ(block(script, "$p99"), (std::vector<std::string>{"100 0.853 \"p99 0.853 ms\""}));
    EXPECT_EQ(block(script, "$marks"), (std::vector<std::string>{"1000 1.707 \"p99.9 1.707 ms\""}));
    EXPECT_EQ(block(script, "$max"), (std::vector<std::string>{"2000 8.533 \"max 8.533 ms\""}));
    EXPECT_NE(script.find("set xlabel 'percentile (%)'"), std::string::npos);
    EXPECT_NE(script.find("set xtics ('0' 1, '50' 2, '90' 10, '99' 100, '99.9' 1000, "
                          "'99.99' 10000)\nset xrange [1:10000]"),
              std::string::npos);
    // Over nine decades a decade is narrower than its label: every other one
    // keeps its tick without its text.
    PlotData huge;
    huge.add(0, 100);
    RoundTrips many;
    for (int k = 0; k < 1000; ++k)
        many.add(100);
    for (int k = 0; k < 100'000; ++k)
        huge.roundTrips.merge(many);
    const std::string wide = plotScript({i, huge}, PlotFormat::Svg);
    EXPECT_NE(wide.find("set xtics ('0' 1, '50' 2, '90' 10, '99' 100, '99.9' 1000, '99.99' 10000, "
                        "'99.999' 100000, '99.9999' 1000000, '99.99999' 10000000, '' 100000000, "
                        "'99.9999999' 1000000000)\n"),
              std::string::npos)
        << wide.substr(wide.find("set xtics"), 200);

    // With fewer samples than 1/(1 - p), a percentile would only repeat the maximum.
    const std::string small =
        plotScript({i, run(i, {100, 200, 300}, std::chrono::milliseconds(7))}, PlotFormat::Svg);
    EXPECT_EQ(block(small, "$p50"), (std::vector<std::string>{"2 1.707 \"p50 1.707 ms\""}));
    EXPECT_TRUE(block(small, "$marks").empty());
}

TEST(Plot, LongRunsDrawSlicesWithTheirMaximum) {
    const RunInfo i = info();
    std::vector<std::uint64_t> ticks(kPlotPointLimit + 1, 200);
    ticks[kPlotPointLimit / 2] = 5000;  // one outlier
    ticks[3] = 100;
    const std::string script =
        plotScript({i, run(i, ticks, std::chrono::milliseconds(7))}, PlotFormat::Svg);
    EXPECT_TRUE(block(script, "$time").empty());
    const auto slices = block(script, "$slices");
    ASSERT_EQ(slices.size(), 1000u);
    // time (min), min, median, max: the run lasts 140 s, so minutes are not used yet.
    EXPECT_EQ(slices[0].substr(slices[0].find(' ')), " 0.853 1.707 1.707");
    int withOutlier = 0;
    for (const auto& line : slices) {
        withOutlier += line.ends_with(" 42.667");
    }
    EXPECT_EQ(withOutlier, 1);
    EXPECT_NE(script.find("set xlabel 'time since start (s)'"), std::string::npos);
}

TEST(Plot, GnuplotDrawsThreePanelsIntoTheSvg) {
    TempDir dir("linkping-plot");
    const RunInfo i = info();
    std::vector<std::uint64_t> ticks;
    for (int k = 0; k < 3000; ++k) {
        ticks.push_back(k % 8 == 0 ? 105 : 200);
    }
    ticks[1234] = 900;
    const std::string svg = dir.path + "/run.svg";
    writePlot(svg, {i, run(i, ticks, std::chrono::milliseconds(7))});
    const std::string text = readAll(svg);
    for (const char* expected :
         {"round trip over time", "histogram, bins of 5 ticks (42.67 us)",
          "percentiles (axis 1/(1 - p))", "time since start (s)", "p50 1.707 ms", "p99.9 1.707 ms",
          "max 7.680 ms", "99.9", "3000 round trips", "/tmp/link"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
    EXPECT_NE(text.find("</svg>"), std::string::npos);

    const std::string png = dir.path + "/run.PNG";
    writePlot(png, {i, run(i, ticks, std::chrono::milliseconds(7))});
    EXPECT_EQ(readAll(png).substr(1, 3), "PNG");

    EXPECT_THROW(writePlot(dir.path + "/run.txt", {i, run(i, ticks, {})}), std::runtime_error);
    EXPECT_THROW(writePlot(svg, {i, PlotData{}}), std::runtime_error);
    EXPECT_THROW(writePlot(dir.path + "/no/such/dir.svg", {i, run(i, ticks, {})}),
                 std::runtime_error);
}

TEST(Plot, ADeviceNameCannotRunCommandsInGnuplot) {
    TempDir dir("linkping-plot");
    const std::string marker = dir.path + "/ran";
    // Each tries another way out of the title string: a quote, a backquote, a
    // line break, a backslash before the quote.
    for (const std::string& device :
         {"x\"; system(\"touch " + marker + "\"); print \"", "x`touch " + marker + "`",
          "x\nsystem(\"touch " + marker + "\")\n", "x\\\"; system(\"touch " + marker + "\"); #"}) {
        const RunInfo i = info(device);
        writePlot(dir.path + "/p.svg", {i, run(i, {100, 200}, std::chrono::milliseconds(7))});
        EXPECT_FALSE(fs::exists(marker)) << device;
    }
}

}  // namespace
}  // namespace linkping
