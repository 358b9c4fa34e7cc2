// linkping: the far end of the instrument's link on a PC. Arms the
// instrument, answers its pings, shows each round trip and a summary.
#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "board_check.h"
#include "cli_options.h"
#include "console.h"
#include "csv_writer.h"
#include "histogram.h"
#include "json_export.h"
#include "live_observer.h"
#include "live_view.h"
#include "output_file.h"
#include "over_limit.h"
#include "plot.h"
#include "probe.h"
#include "protocol/duration.h"
#include "protocol/link.h"
#include "reconnect.h"
#include "run_info.h"
#include "serial_devices.h"
#include "session.h"
#include "signal_watch.h"
#include "version.h"

#include <unistd.h>

namespace {

using namespace linkping;

// As ping: 0 when all went well, 1 when reports were missing (beyond
// --max-loss) or a round trip was over --max, 2 for an error.
constexpr int kExitShort = 1;
constexpr int kExitError = 2;

void errorLine(const std::string& what) {
    fmt::print(stderr, "linkping: {}\n", what);
}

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
        try {
            return protocol::toSeconds(protocol::parseDurationIn(name, text, least, most));
        } catch (const protocol::DurationError& e) {
            const std::string what = e.what();
            if (leastIs && what.find(": must be at least ") != std::string::npos) {
                throw protocol::DurationError(fmt::format("{} ({})", what, leastIs));
            }
            throw;
        }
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
    bool quiet = false, histogram = false, list = false, lines = false, reconnect = false;
    DurationArg interval{"--interval", "", 1000 * kMs, 720 * kHour};
    std::string deviceSerial;
    app.set_version_flag("--version", fmt::format("linkping {}", kProgramVersion));
    app.add_option("DEVICE", device, "serial device or pseudo-terminal (e.g. /dev/ttyUSB0)")
        ->type_name("DEVICE");
    bool probe = false, check = false;
    app.add_flag("--probe", probe,
                 "find the rate the instrument runs at (rates around 24000 bit/s, \"S\", \"B\" and "
                 "the echo) and what its DCO error suggests, then exit");
    app.add_flag("--check", check,
                 "check a board against the emulated board's figures (echo, rate, first ping, "
                 "report rate, pinging for --duration, default 1m), then exit")
        ->excludes("--probe");
    app.add_flag("--list", list,
                 "list the serial devices present (and DEVICE, if given), then exit");
    app.add_option("--device-serial", deviceSerial,
                   "use the USB serial device with this serial number")
        ->type_name("SERIAL");
    app.add_option("-c,--count", count, "stop after N pings, whatever became of them")
        ->check([](const std::string& text) {
            std::uint64_t n = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            return ec == std::errc() && end == text.data() + text.size() && n > 0
                       ? std::string()
                       : std::string("a whole number of pings, at least 1");
        })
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
        ->check([](const std::string& text) {
            double v = -1;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            return ec == std::errc() && end == text.data() + text.size() && v >= 0 && v <= 100
                       ? std::string()
                       : std::string("a percentage from 0 to 100");
        })
        ->type_name("PERCENT");
    app.add_flag("-q,--quiet", quiet, "print only the summary");
    app.add_flag("-v,--lines", lines,
                 "one line per report, also on a terminal (where a status line is the default)");
    durationOption(app, "--interval", interval,
                   "every DUR from the start, a line with that interval's figures (also in the "
                   "CSV and JSON)");
    app.add_flag("--reconnect", reconnect,
                 "when the device goes away, wait for it to come back and go on measuring");
    app.add_flag("--histogram", histogram, "print a histogram of the round trips");
    app.add_option("--csv", csvPath, "write one row per report and per loss to FILE")
        ->type_name("FILE");
    app.add_option("--json", jsonPath, "write the summary, losses and histogram to FILE")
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
    if (probe) {
        return runProbe(device);
    }
    if (check) {
        CheckOptions co;
        try {
            if (duration.given()) {
                co.pinging = Seconds(duration.seconds());
            }
        } catch (const protocol::DurationError& e) {
            errorLine(e.what());
            return kExitError;
        }
        return runBoardCheck(device, co);
    }
    SessionOptions options;
    std::optional<std::chrono::microseconds> intervalLength;
    try {
        options.delay = Seconds(delay.seconds());
        options.timeout = Seconds(timeout.seconds());
        if (duration.given()) {
            options.duration = Seconds(duration.seconds());
        }
        if (maxArg.given()) {
            maxRtt = maxArg.seconds();
        }
        if (interval.given()) {
            intervalLength = std::chrono::microseconds(
                static_cast<std::int64_t>(std::llround(interval.seconds() * 1e6)));
        }
    } catch (const protocol::DurationError& e) {
        errorLine(e.what());
        return kExitError;
    }
    options.count = count;

    const RunInfo info = startRun(device, givenOptions(app));
    std::unique_ptr<CsvWriter> csv;
    std::optional<OutputFile> jsonFile, plotFile;
    std::unique_ptr<SerialPort> port;
    DeviceIdentity identity;  // with --reconnect: what may come back
    // Stop signals are taken from before the port is opened, so that none
    // goes by unseen while the run starts.
    std::optional<SignalWatch> signals;
    try {
        // Every output is opened before the port is touched: a name that
        // cannot be written ends the run before it measures.
        if (!csvPath.empty()) {
            csv = std::make_unique<CsvWriter>(csvPath, runCommentLines(info),
                                              intervalLength.has_value());
        }
        if (!jsonPath.empty()) {
            jsonFile.emplace(jsonPath);
        }
        if (!plotPath.empty()) {
            checkPlotter();
            plotFile.emplace(plotPath);
        }
        std::string notice;
        signals.emplace();
        port = std::make_unique<SerialPort>(device, notice);
        if (reconnect) {
            identity = identifyDevice(device);
        }
        if (!notice.empty()) {
            errorLine(notice);
        }
    } catch (const std::exception& e) {
        errorLine(e.what());
        return kExitError;
    }

    LiveView::Options liveOptions;
    liveOptions.mode = quiet                             ? LiveMode::Quiet
                       : lines || !isatty(STDOUT_FILENO) ? LiveMode::Lines
                                                         : LiveMode::Status;
    liveOptions.interval = intervalLength;
    LiveView view(stdout, stderr, liveOptions, info.start);
    // The plot's data, gathered as the reports come, in bounded memory.
    std::optional<PlotData> plotData;
    if (!plotPath.empty()) {
        plotData.emplace();
    }
    if (csv || plotData) {
        view.onLoss = [&](const Loss& l) {
            if (csv) {
                csv->write(l);
            }
            if (plotData && l.kind != LossKind::Duplicate) {
                plotData->addLoss(secondsSinceStart(info, l.hostTime));
            }
        };
    }
    if (csv) {
        view.onInterval = [&](const IntervalRecord& r) { csv->writeInterval(r); };
        view.onGap = [&](std::chrono::system_clock::time_point from, double seconds) {
            csv->writeGap(from, seconds);
        };
    }
    std::optional<OverLimit> overMax;
    if (maxArg.given()) {
        overMax.emplace(maxRtt);
    }
    if (csv || plotData || overMax) {
        view.onReport = [&](const Measurement& m) {
            if (overMax) {
                overMax->add(m);
            }
            if (csv) {
                csv->write(m);
            }
            if (plotData) {
                plotData->add(secondsSinceStart(info, m.hostTime), m.ticks);
            }
        };
    }
    LiveObserver observer(view, quiet);

    // The run in segments: one unless --reconnect finds the device gone and
    // it comes back.
    int status = 0;
    RunRecord run;
    run.device = device;
    std::vector<Gap> gaps;
    const auto runStart = std::chrono::steady_clock::now();
    try {
        if (!quiet) {
            fmt::print("LINKPING {}: {} bit/s 8N1\n", device, protocol::kBitRate);
            std::fflush(stdout);
        }
        for (;;) {
            SessionOptions segment = options;
            if (options.duration) {
                segment.duration =
                    *options.duration - (std::chrono::steady_clock::now() - runStart);
            }
            if (options.count > 0) {
                segment.count = options.count - run.totals.pings;
            }
            observer.setSeqOffset(run.totals.pings);
            Session session(*port, segment, observer, signals->fd());
            try {
                session.run();
                appendSegment(run, session.record());
                break;
            } catch (const LinkError& e) {
                appendSegment(run, session.record());
                if (!reconnect || !deviceGone(*port)) {
                    throw;
                }
                Gap gap{std::chrono::system_clock::now(), {}};
                view.gapBegan(gap.from);
                view.notice(fmt::format("linkping: {}; waiting for it to come back (Ctrl-C stops)",
                                        e.what()));
                port.reset();
                std::string notice;
                port = waitForDevice(
                    [&] {
                        return deviceSerial.empty()
                                   ? device
                                   : deviceForSerial(findSerialDevices({}), deviceSerial);
                    },
                    identity, signals->fd(),
                    options.duration
                        ? runStart +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  *options.duration)
                        : std::chrono::steady_clock::time_point::max(),
                    std::chrono::milliseconds(200), notice,
                    [&](const std::string& why) {
                        view.notice(fmt::format("linkping: not reconnecting: {}", why));
                    });
                gap.to = std::chrono::system_clock::now();
                view.gapEnded(gap.to);
                gaps.push_back(gap);
                if (!port) {
                    break;  // stopped, or out of time, while waiting
                }
                view.notice(fmt::format("linkping: {} is back after {:.1f} s; arming again",
                                        port->path(), gap.seconds()));
                if (!notice.empty()) {
                    view.notice("linkping: " + notice);
                }
                const bool done =
                    (options.count > 0 && run.totals.pings >= options.count) ||
                    (options.duration &&
                     std::chrono::steady_clock::now() - runStart >= *options.duration);
                if (done) {
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        view.notice(fmt::format("linkping: {}", e.what()));
        status = kExitError;
    }
    const auto runEnd = std::chrono::system_clock::now();
    view.finish(runEnd);
    if (const std::string failed = view.failure(); !failed.empty()) {
        errorLine(failed);
        status = kExitError;
    }
    run.totals.elapsedSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
    // A run that failed before its first ping has nothing to summarise.
    if (status != 0 && run.totals.pings == 0) {
        return status;
    }

    const protocol::Summary summary = run.roundTrips.summary();
    const Histogram hist = makeHistogram(run.roundTrips);
    fmt::print("{}{}", quiet ? "" : "\n", formatSummary(run, summary));
    if (!gaps.empty()) {
        fmt::print("{}\n", formatGaps(gaps));
    }
    if (overMax && overMax->count() > 0) {
        fmt::print("{}\n", overMax->text());
    }
    if (histogram) {
        fmt::print("{}", renderHistogram(hist));
    }
    std::fflush(stdout);
    try {
        if (jsonFile) {
            auto doc = summaryJson(run, summary, hist);
            doc["run"] = runJson(info);
            if (intervalLength) {
                doc["intervals"] = nlohmann::json::array();
                for (const auto& r : view.intervals()) {
                    doc["intervals"].push_back(intervalJson(r));
                }
            }
            doc["gaps"] = nlohmann::json::array();
            for (const auto& g : gaps) {
                doc["gaps"].push_back(
                    {{"from_seconds", jsonFixed(secondsSinceStart(info, g.from), 6)},
                     {"seconds", jsonFixed(g.seconds(), 6)}});
            }
            writeJson(*jsonFile, doc);
        }
        if (plotFile) {
            std::vector<std::pair<double, double>> plotGaps;
            for (const auto& g : gaps) {
                plotGaps.emplace_back(secondsSinceStart(info, g.from),
                                      secondsSinceStart(info, g.to));
            }
            writePlot(*plotFile,
                      PlotInput{info, *plotData, plotGaps, secondsSinceStart(info, runEnd)});
        }
    } catch (const std::exception& e) {
        errorLine(e.what());
        status = kExitError;
    }
    if (status == 0 && (run.totals.reports == 0 || run.totals.lossPercent() > maxLoss ||
                        (overMax && overMax->count() > 0))) {
        status = kExitShort;
    }
    return status;
}
