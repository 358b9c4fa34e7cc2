// What the exports say about a run: its start, device, options and program
// version in the JSON and at the top of the CSV, and JSON times without
// float noise.
#include <stdlib.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <regex>

#include "csv_writer.h"
#include "histogram.h"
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
    ++run.totals.pings;  // and one without a report: 16.666...% loss
    ++run.totals.noReport;
    auto doc = summaryJson(run, run.roundTrips.summary(), makeHistogram(run.roundTrips));
    doc["run"] = runJson(knownRun());
    const std::string text = doc.dump(2);

    EXPECT_EQ(doc["run"]["started"], "2026-12-22T09:01:02.500000Z");
    EXPECT_EQ(doc["run"]["version"], "1.2.3");
    EXPECT_EQ(doc["run"]["device"], "/dev/ttyUSB0");
    EXPECT_EQ(doc["run"]["options"], (nlohmann::json{{"count", "40"}, {"quiet", "true"}}));
    EXPECT_EQ(doc["elapsed_seconds"].dump(), "12.345679");
    EXPECT_EQ(doc["loss_percent"].dump(), "16.6667");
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

}  // namespace
}  // namespace linkping
