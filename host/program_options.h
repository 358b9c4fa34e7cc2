// linkping's command line: the options as given, and what they become once
// checked (the session's settings, --check's, the live view's mode).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board_check.h"
#include "exports.h"
#include "live_view.h"
#include "protocol/duration.h"
#include "session.h"

namespace linkping {

// A duration option, read as text and checked once the command line is parsed.
struct DurationArg {
    const char* name = "";
    std::string text;
    protocol::Picoseconds least = 0, most = 0;
    const char* leastIs = nullptr;  // what the lower bound stands for, if anything
    bool given = false;

    // Throws protocol::DurationError.
    double seconds() const;
};

struct ProgramOptions {
    std::string device, deviceSerial;
    ExportPaths exports;
    std::uint64_t count = 0;
    DurationArg duration, timeout, delay, max, interval;
    double maxLoss = 0;
    bool quiet = false, histogram = false, list = false, lines = false, reconnect = false;
    bool probe = false, check = false;
    // The options given, for the exports' record of the run (givenOptions).
    std::vector<std::pair<std::string, std::string>> given;
};

// Parses the command line into `o`. A status to exit with when the run ends
// here: 0 after --help or --version, kExitError (the reason told) for a bad
// command line.
std::optional<int> parseCommandLine(int argc, char** argv, ProgramOptions& o);

// --check's settings from the options; kExitError (told) for a bad duration.
std::optional<int> checkSettings(const ProgramOptions& o, CheckOptions& co);

// What a measuring run takes from the options once its durations are checked.
struct RunSettings {
    SessionOptions session;
    std::optional<double> maxRtt;  // --max, in seconds
    std::optional<std::chrono::microseconds> interval;
};

// The measuring run's settings; kExitError (told) for a bad duration.
std::optional<int> runSettings(const ProgramOptions& o, RunSettings& s);

// The live view's mode (--quiet, --lines, or a status line on a terminal)
// and its --interval.
LiveView::Options viewOptions(const ProgramOptions& o, const RunSettings& s);

}  // namespace linkping
