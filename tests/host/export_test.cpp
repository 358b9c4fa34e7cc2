// What the exports say about a run: its start, device, options and program
// version in the JSON and at the top of the CSV, and JSON times without
// float noise.
#include <stdlib.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "console.h"
#include "csv_writer.h"
#include "histogram.h"
#include "intervals.h"
#include "json_export.h"
#include "protocol/statistics.h"
#include "run_info.h"
#include "temp_dir.h"

namespace linkping {
namespace {

RunInfo knownRun() {
    using namespace std::chrono;
    // 2026-12-22 09:01:02.5 UTC.
    const system_clock::time_point start{seconds(1797930062) + milliseconds(500)};
    return RunInfo{"1.2.3", "/dev/ttyUSB0", start, {{"count", "40"}, {"quiet", "true"}}};
}

TEST(Export, JsonCarriesTheRunAndRoundsTimesToWholeNanoseconds) {
    RunRecord run;
    run.device = "/dev/ttyUSB0";
    run.totals.elapsedSeconds = 12.3456789012345;
    for (std::uint64_t t : {110, 200, 201, 203, 999}) {
        run.roundTrips.add(t);
        ++run.totals.reports;
        ++run.totals.pings;
    }
    ++run.totals.pings;  // and one without a report: 16.666...% loss, shown as 16.7
    ++run.totals.noReport;
    auto doc = summaryJson(run, run.roundTrips.summary(), makeHistogram(run.roundTrips));
    doc["run"] = runJson(knownRun());
    const std::string text = doc.dump(2);

    EXPECT_EQ(doc["run"]["started"], "2026-12-22T09:01:02.500000Z");
    EXPECT_EQ(doc["run"]["version"], "1.2.3");
    EXPECT_EQ(doc["run"]["device"], "/dev/ttyUSB0");
    EXPECT_EQ(doc["run"]["options"], (nlohmann::json{{"count", "40"}, {"quiet", "true"}}));
    EXPECT_EQ(doc["elapsed_seconds"].dump(), "12.345679");
    EXPECT_EQ(doc["loss_percent"].dump(), "16.7");
    EXPECT_EQ(doc["rtt_us"]["min"].dump(), "938.666");  // 110 ticks
    EXPECT_EQ(doc["rtt_us"]["max"].dump(), "8524.797");
    // No figure but the tick length has more than six decimals (seconds to
    // the microsecond); the round trips and bins have three (us to the ns).
    for (const auto& [key, value] : doc["rtt_us"].items()) {
        EXPECT_LE(value.dump().size() - value.dump().find('.'), 4u) << key << " " << value;
    }
    const std::regex noisy(R"(\d\.\d{7,})");
    std::string withoutTick = text;
    withoutTick.erase(withoutTick.find("\"tick_seconds\""), 30);
    EXPECT_FALSE(std::regex_search(withoutTick, noisy)) << text;
}

// As ping shows a loss: significant digits, so that a few losses in a long
// run never show as none, and a run with one report never shows as total loss.
TEST(Export, LossPercentagesKeepTheirSignificantDigits) {
    struct Case {
        std::uint64_t lost, pings;
        const char* text;
    };
    for (const Case c :
         {Case{0, 6354, "0"}, Case{0, 0, "0"}, Case{6354, 6354, "100"}, Case{3, 6354, "0.0472"},
          Case{1, 6, "16.7"}, Case{1, 2, "50"}, Case{1, 8, "12.5"},
          Case{1, 1'000'000'000, "0.0000001"}, Case{99'999, 100'000, "99.999"},
          Case{1999, 2000, "99.95"}, Case{9996, 100'000, "10"}}) {
        EXPECT_EQ(percentText(c.lost, c.pings), c.text) << c.lost << " of " << c.pings;
    }
    RunRecord run;
    run.device = "/dev/ttyUSB0";
    run.totals.pings = 6354;
    run.totals.reports = 6351;
    run.totals.noReport = 3;
    EXPECT_NE(formatSummary(run, {}).find("6354 pings, 6351 reports, 3 lost, 0.0472% loss"),
              std::string::npos)
        << formatSummary(run, {});
    EXPECT_EQ(summaryJson(run, {}, {})["loss_percent"].dump(), "0.0472");
}

TEST(Export, CsvStartsWithTheRunAsCommentLines) {
    TempDir dir("linkping-csv");
    RunInfo info = knownRun();
    info.device = "/tmp/odd\nname";  // a line break must not open a row of its own
    { CsvWriter csv(dir.path + "/run.csv", runCommentLines(info)); }
    std::ifstream in(dir.path + "/run.csv");
    std::string all{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(all,
              "# linkping 1.2.3\n"
              "# started: 2026-12-22T09:01:02.500000Z\n"
              "# device: /tmp/odd?name\n"
              "# options: --count=40 --quiet=true\n"
              "host_time,seq,ping,digit,ticks,seconds,outcome\n");
}

std::vector<std::string> fields(const std::string& row) {
    std::vector<std::string> out(1);
    for (char c : row) {
        if (c == ',')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// Every row has a field for every column of the header, and each field is
// where the header says, with and without the interval columns.
TEST(Export, CsvRowsOfEveryKindFillTheHeadersColumns) {
    using namespace std::chrono;
    const system_clock::time_point t{seconds(1797930062) + microseconds(250)};
    Measurement m;
    m.seq = 7;
    m.ping = 7;
    m.digit = '3';
    m.ticks = 110;
    m.secondsText = "0.0009386666";
    m.hostTime = t;
    IntervalRecord r;
    r.index = 2;
    r.fromSeconds = 10;
    r.toSeconds = 20;
    r.end = t;
    WindowFigures w;
    w.addReport(110);
    w.addReport(120);
    w.addLoss("corrupt");
    r.figures = IntervalFigures(w);
    for (const bool intervals : {false, true}) {
        TempDir dir("linkping-csv");
        {
            CsvWriter csv(dir.path + "/run.csv", "", intervals);
            csv.write(m);
            for (const LossKind kind : {LossKind::NoReport, LossKind::Corrupt, LossKind::Mismatched,
                                        LossKind::Duplicate}) {
                csv.write(Loss{kind, 8, 8, '4', "8;0.0019626659", t});
            }
            csv.writeGap(t, 1.5);
            csv.writeInterval(r);
        }
        std::ifstream in(dir.path + "/run.csv");
        std::string line;
        std::getline(in, line);
        const auto header = fields(line);
        std::vector<std::map<std::string, std::string>> rows;
        while (std::getline(in, line)) {
            const auto f = fields(line);
            ASSERT_EQ(f.size(), header.size()) << line;
            auto& row = rows.emplace_back();
            for (std::size_t i = 0; i < f.size(); ++i)
                row[header[i]] = f[i];
        }
        ASSERT_EQ(rows.size(), 7u);
        EXPECT_EQ(rows[0]["host_time"], "1797930062.000250");
        EXPECT_EQ(rows[0]["ticks"], "110");
        EXPECT_EQ(rows[0]["seconds"], "0.0009386666");
        EXPECT_EQ(rows[0]["outcome"], "report");
        const char* kinds[] = {"no_report", "corrupt", "mismatched", "duplicate"};
        for (int i = 0; i < 4; ++i) {
            auto& loss = rows[1 + static_cast<std::size_t>(i)];
            EXPECT_EQ(loss["seq"], "8");
            EXPECT_EQ(loss["digit"], "4");
            EXPECT_EQ(loss["ticks"], "");
            EXPECT_EQ(loss["seconds"], "");
            EXPECT_EQ(loss["outcome"], kinds[i]);
        }
        EXPECT_EQ(rows[5]["seconds"], "1.500000");
        EXPECT_EQ(rows[5]["outcome"], "gap");
        EXPECT_EQ(rows[6]["seq"], "2");
        EXPECT_EQ(rows[6]["seconds"], "10.000000");
        EXPECT_EQ(rows[6]["outcome"], "interval");
        if (intervals) {
            EXPECT_EQ(rows[6]["reports"], "2");
            EXPECT_EQ(rows[6]["min_us"], "938.666");
            EXPECT_EQ(rows[6]["losses"], "corrupt=1");
            EXPECT_EQ(rows[6]["loss_percent"], "33.3");
            EXPECT_EQ(rows[1]["loss_percent"], "");
        }
    }
}

}  // namespace
}  // namespace linkping
