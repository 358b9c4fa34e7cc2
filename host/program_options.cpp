// linkping's options on CLI11, and their checks once parsed.
#include "program_options.h"

#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>

#include "cli_options.h"
#include "exit_status.h"
#include "plot.h"
#include "protocol/link.h"
#include "version.h"

namespace linkping {

namespace {

constexpr protocol::Picoseconds kMs = protocol::kPicosPerSecond / 1000;
constexpr protocol::Picoseconds kHour = 3600 * protocol::kPicosPerSecond;
// One report line at the link's rate: a report cannot come sooner.
constexpr protocol::Picoseconds kLineTime = static_cast<protocol::Picoseconds>(
    protocol::characterSeconds(protocol::kLongestLine) * protocol::kPicosPerSecond + 1);

CLI::Option* durationOption(CLI::App& app, const std::string& flags, DurationArg& arg,
                            const std::string& help) {
    return app
        .add_option(flags, arg.text,
                    help + " (" + protocol::formatDuration(arg.least) + " to " +
                        protocol::formatDuration(arg.most) + "; e.g. 500us, 20ms, 2.5s, 10m)")
        ->type_name("DUR");
}

}  // namespace

double DurationArg::seconds() const {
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

std::optional<int> parseCommandLine(int argc, char** argv, ProgramOptions& o) {
    CLI::App app{"linkping: the far end of the round-trip timer's serial link"};
    o.duration = {"--duration", "", kMs, 720 * kHour};
    o.timeout = {"--timeout", "1s", kLineTime, kHour,
                 "one report line at 24,000 bit/s: a shorter one times out every report"};
    o.delay = {"--delay", "0", 0, kHour};
    o.max = {"--max", "", kMs / 1000, 12 * kHour};
    o.interval = {"--interval", "", 1000 * kMs, 720 * kHour};
    app.set_version_flag("--version", fmt::format("linkping {}", kProgramVersion));
    app.add_option("DEVICE", o.device, "serial device or pseudo-terminal (e.g. /dev/ttyUSB0)")
        ->type_name("DEVICE");
    app.add_flag("--probe", o.probe,
                 "find the rate the instrument runs at (rates around 24000 bit/s, \"S\", \"B\" and "
                 "the echo) and what its DCO error suggests, then exit");
    app.add_flag("--check", o.check,
                 "check a board against the emulated board's figures (echo, rate, first ping, "
                 "report rate, pinging for --duration, default 1m), then exit")
        ->excludes("--probe");
    app.add_flag("--list", o.list,
                 "list the serial devices present (and DEVICE, if given), then exit");
    app.add_option("--device-serial", o.deviceSerial,
                   "use the USB serial device with this serial number")
        ->type_name("SERIAL");
    app.add_option("-c,--count", o.count, "stop after N pings, whatever became of them")
        ->check([](const std::string& text) {
            std::uint64_t n = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            return ec == std::errc() && end == text.data() + text.size() && n > 0
                       ? std::string()
                       : std::string("a whole number of pings, at least 1");
        })
        ->type_name("N");
    CLI::Option* duration =
        durationOption(app, "-w,--duration", o.duration, "stop after this long");
    CLI::Option* timeout = durationOption(app, "-W,--timeout", o.timeout,
                                          "a report later than this is lost; at least one "
                                          "report line")
                               ->default_str("1s");
    CLI::Option* delay =
        durationOption(app, "-d,--delay", o.delay, "wait this long before each answer");
    CLI::Option* max =
        durationOption(app, "--max", o.max, "exit with status 1 if any round trip exceeds this");
    app.add_option("--max-loss", o.maxLoss,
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
    app.add_flag("-q,--quiet", o.quiet, "print only the summary");
    app.add_flag("-v,--lines", o.lines,
                 "one line per report, also on a terminal (where a status line is the default)");
    CLI::Option* interval =
        durationOption(app, "--interval", o.interval,
                       "every DUR from the start, a line with that interval's figures (also in the "
                       "CSV and JSON)");
    app.add_flag("--reconnect", o.reconnect,
                 "when the device goes away, wait for it to come back and go on measuring");
    app.add_flag("--histogram", o.histogram, "print a histogram of the round trips");
    app.add_option("--csv", o.exports.csv, "write one row per report and per loss to FILE")
        ->type_name("FILE");
    app.add_option("--json", o.exports.json, "write the summary, losses and histogram to FILE")
        ->type_name("FILE");
    app.add_option("--plot", o.exports.plot, "draw the round trips into FILE (.svg or .png)")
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
        return fail(e.what());
    }
    for (auto [arg, option] :
         {std::pair{&o.duration, duration}, std::pair{&o.timeout, timeout},
          std::pair{&o.delay, delay}, std::pair{&o.max, max}, std::pair{&o.interval, interval}}) {
        arg->given = static_cast<bool>(*option);
    }
    o.given = givenOptions(app);
    return std::nullopt;
}

std::optional<int> checkSettings(const ProgramOptions& o, CheckOptions& co) {
    try {
        if (o.duration.given) {
            co.pinging = Seconds(o.duration.seconds());
        }
    } catch (const protocol::DurationError& e) {
        return fail(e.what());
    }
    return std::nullopt;
}

std::optional<int> runSettings(const ProgramOptions& o, RunSettings& s) {
    try {
        s.session.delay = Seconds(o.delay.seconds());
        s.session.timeout = Seconds(o.timeout.seconds());
        if (o.duration.given) {
            s.session.duration = Seconds(o.duration.seconds());
        }
        if (o.max.given) {
            s.maxRtt = o.max.seconds();
        }
        if (o.interval.given) {
            s.interval = std::chrono::microseconds(
                static_cast<std::int64_t>(std::llround(o.interval.seconds() * 1e6)));
        }
    } catch (const protocol::DurationError& e) {
        return fail(e.what());
    }
    s.session.count = o.count;
    return std::nullopt;
}

LiveView::Options viewOptions(const ProgramOptions& o, const RunSettings& s) {
    LiveView::Options v;
    v.mode = o.quiet                             ? LiveMode::Quiet
             : o.lines || !isatty(STDOUT_FILENO) ? LiveMode::Lines
                                                 : LiveMode::Status;
    v.interval = s.interval;
    return v;
}

}  // namespace linkping
