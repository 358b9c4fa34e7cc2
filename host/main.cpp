// linkping: the far end of the instrument's link on a PC. Arms the
// instrument, answers its pings, shows each round trip and a summary.
#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <optional>

#include "cli_options.h"
#include "console.h"
#include "csv_writer.h"
#include "histogram.h"
#include "json_export.h"
#include "plot.h"
#include "protocol/duration.h"
#include "protocol/link.h"
#include "run_info.h"
#include "serial_devices.h"
#include "session.h"
#include "signal_watch.h"
#include "version.h"

namespace {

using namespace linkping;

// As ping: 0 when all went well, 1 when reports were missing (beyond
// --max-loss) or a round trip was over --max, 2 for an error.
constexpr int kExitShort = 1;
constexpr int kExitError = 2;

void errorLine(const std::string& what) {
    fmt::print(stderr, "linkping: {}\n", what);
}

class ConsoleObserver : public SessionObserver {
  public:
    ConsoleObserver(bool quiet, CsvWriter* csv) : quiet_(quiet), csv_(csv) {}
    void armed() override {
        if (!quiet_) {
            fmt::print(stderr, "armed: press the button on the board to start (Ctrl-C stops)\n");
        }
    }
    void report(const Measurement& m) override {
        if (csv_) {
            csv_->write(m);
        }
        if (!quiet_) {
            fmt::print("{}\n", formatLiveLine(m));
            std::fflush(stdout);
        }
    }
    void loss(const Loss& l) override {
        if (csv_) {
            csv_->write(l);
        }
        if (!quiet_) {
            fmt::print("{}\n", formatLossLine(l));
            std::fflush(stdout);
        }
    }
    void notice(const std::string& what) override {
        if (!quiet_) {
            errorLine(what);
        }
    }

  private:
    bool quiet_;
    CsvWriter* csv_;
};

constexpr protocol::Picoseconds kMs = protocol::kPicosPerSecond / 1000;
constexpr protocol::Picoseconds kHour = 3600 * protocol::kPicosPerSecond;
// One report line at the link's rate: a report cannot come sooner.
constexpr protocol::Picoseconds kLineTime = static_cast<protocol::Picoseconds>(
    protocol::characterSeconds(protocol::kLongestLine) * protocol::kPicosPerSecond + 1);

// A duration option, read as text and checked once the command line is parsed.
struct DurationArg {
    const char* name;
    std::string text;
    protocol::Picoseconds least, most;
    const char* leastIs = nullptr;  // what the lower bound stands for, if anything
    CLI::Option* option = nullptr;

    bool given() const { return option && *option; }
    double seconds() const {
        const auto d = protocol::parseDurationIn(name, text, 0, most);
        if (d < least) {
            throw protocol::DurationError(fmt::format(
                "{} {}: must be at least {}{}", name, text, protocol::formatDuration(least),
                leastIs ? fmt::format(" ({})", leastIs) : std::string()));
        }
        return protocol::toSeconds(d);
    }
};

CLI::Option* durationOption(CLI::App& app, const std::string& flags, DurationArg& arg,
                            const std::string& help) {
    arg.option =
        app.add_option(flags, arg.text,
                       help + " (" + protocol::formatDuration(arg.least) + " to " +
                           protocol::formatDuration(arg.most) + "; e.g. 500us, 20ms, 2.5s, 10m)")
            ->type_name("DUR");
    return arg.option;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"linkping: the far end of the round-trip timer's serial link"};
    std::string device, csvPath, jsonPath, plotPath;
    std::uint64_t count = 0;
    DurationArg duration{"--duration", "", kMs, 720 * kHour};
    DurationArg timeout{"--timeout", "1s", kLineTime, kHour,
                        "one report line at 24,000 bit/s: a shorter one times out every report"};
    DurationArg delay{"--delay", "0", 0, kHour};
    DurationArg maxArg{"--max", "", kMs / 1000, 12 * kHour};
    double maxRtt = 0;
    bool quiet = false, histogram = false, list = false;
    std::string deviceSerial;
    app.set_version_flag("--version", fmt::format("linkping {}", kProgramVersion));
    app.add_option("DEVICE", device, "serial device or pseudo-terminal (e.g. /dev/ttyUSB0)")
        ->type_name("DEVICE");
    app.add_flag("--list", list,
                 "list the serial devices present (and DEVICE, if given), then exit");
    app.add_option("--device-serial", deviceSerial,
                   "use the USB serial device with this serial number")
        ->type_name("SERIAL");
    app.add_option("-c,--count", count, "stop after N pings, whatever became of them")
        ->check(CLI::PositiveNumber)
        ->type_name("N");
    durationOption(app, "-w,--duration", duration, "stop after this long");
    durationOption(app, "-W,--timeout", timeout,
                   "a report later than this is lost; at least one report line")
        ->default_str("1s");
    durationOption(app, "-d,--delay", delay, "wait this long before each answer");
    durationOption(app, "--max", maxArg, "exit with status 1 if any round trip exceeds this");
    double maxLoss = 0;
    app.add_option("--max-loss", maxLoss,
                   "exit with status 1 only if more than PERCENT of the pings got no valid "
                   "report (default 0)")
        ->check(CLI::Range(0.0, 100.0))
        ->type_name("PERCENT");
    app.add_flag("-q,--quiet", quiet, "print only the summary");
    app.add_flag("--histogram", histogram, "print a histogram of the round trips");
    app.add_option("--csv", csvPath, "write one row per report to FILE")->type_name("FILE");
    app.add_option("--json", jsonPath, "write the summary and histogram to FILE")
        ->type_name("FILE");
    app.add_option("--plot", plotPath, "draw the round trips into FILE (.svg or .png)")
        ->check([](const std::string& p) {
            PlotFormat f{};
            return plotFormatFor(p, f) ? std::string() : std::string("use a .svg or .png name");
        })
        ->type_name("FILE");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        fmt::print("{}", app.help());
        return 0;
    } catch (const CLI::CallForVersion& e) {
        fmt::print("{}\n", e.what());
        return 0;
    } catch (const CLI::ParseError& e) {
        errorLine(e.what());
        return kExitError;
    }
    try {
        if (list) {
            fmt::print("{}", listDevices(device.empty() ? std::vector<std::string>{}
                                                        : std::vector<std::string>{device}));
            return 0;
        }
        if (!deviceSerial.empty()) {
            if (!device.empty()) {
                errorLine("give either DEVICE or --device-serial, not both");
                return kExitError;
            }
            device = deviceForSerial(findSerialDevices({}), deviceSerial);
        }
    } catch (const std::exception& e) {
        errorLine(e.what());
        return kExitError;
    }
    if (device.empty()) {
        errorLine("DEVICE is required (or --device-serial; --list shows the devices)");
        return kExitError;
    }
    SessionOptions options;
    try {
        options.delay = Seconds(delay.seconds());
        options.timeout = Seconds(timeout.seconds());
        if (duration.given()) {
            options.duration = Seconds(duration.seconds());
        }
        if (maxArg.given()) {
            maxRtt = maxArg.seconds();
        }
    } catch (const protocol::DurationError& e) {
        errorLine(e.what());
        return kExitError;
    }
    options.count = count;

    const RunInfo info = startRun(device, givenOptions(app));
    std::unique_ptr<CsvWriter> csv;
    std::optional<SerialPort> port;
    try {
        if (!csvPath.empty()) {
            csv = std::make_unique<CsvWriter>(csvPath, runCommentLines(info));
        }
        std::string notice;
        port.emplace(device, notice);
        if (!notice.empty()) {
            errorLine(notice);
        }
    } catch (const std::exception& e) {
        errorLine(e.what());
        return kExitError;
    }

    int status = 0;
    ConsoleObserver observer(quiet, csv.get());
    std::optional<SignalWatch> signals;
    std::optional<Session> session;
    try {
        signals.emplace();
        session.emplace(*port, options, observer, signals->fd());
        if (!quiet) {
            fmt::print("LINKPING {}: {} bit/s 8N1\n", device, protocol::kBitRate);
            std::fflush(stdout);
        }
        session->run();
    } catch (const std::exception& e) {
        errorLine(e.what());
        status = kExitError;
    }
    // A run that failed before its first ping has nothing to summarise.
    if (!session || (status != 0 && session->record().totals.pings == 0)) {
        return status;
    }

    const RunRecord& run = session->record();
    const protocol::Summary summary = protocol::summarize(rttSamples(run.measurements));
    const Histogram hist = makeHistogram(tickSamples(run.measurements));
    fmt::print("{}{}", quiet ? "" : "\n", formatSummary(run, summary));
    if (histogram) {
        fmt::print("{}", renderHistogram(hist));
    }
    std::fflush(stdout);
    try {
        if (!jsonPath.empty()) {
            auto doc = summaryJson(run, summary, hist);
            doc["run"] = runJson(info);
            writeJson(jsonPath, doc);
        }
        if (!plotPath.empty()) {
            writePlot(plotPath, PlotInput{info, run.measurements});
        }
    } catch (const std::exception& e) {
        errorLine(e.what());
        status = kExitError;
    }
    if (status == 0 && (run.totals.reports == 0 || run.totals.lossPercent() > maxLoss ||
                        (maxArg.given() && summary.max > maxRtt))) {
        status = kExitShort;
    }
    return status;
}
