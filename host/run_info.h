// What the exports say about the run itself: which program made it, when it
// started, on which device, with which options.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace linkping {

struct RunInfo {
    std::string version;  // of linkping
    std::string device;
    std::chrono::system_clock::time_point start;
    // The options given on the command line, as name (without dashes) and
    // value ("true" for a flag), in the order given.
    std::vector<std::pair<std::string, std::string>> options;
};

// A RunInfo for this program, starting now.
RunInfo startRun(std::string device, std::vector<std::pair<std::string, std::string>> options);

// "2026-12-22T09:01:02.123456Z".
std::string utcTimestamp(std::chrono::system_clock::time_point t);

// Seconds from the run's start to `t`, at microsecond resolution.
double secondsSinceStart(const RunInfo& info, std::chrono::system_clock::time_point t);

nlohmann::json runJson(const RunInfo& info);

// The same as "# key: value" lines, for the top of a CSV file.
std::string runCommentLines(const RunInfo& info);

}  // namespace linkping
