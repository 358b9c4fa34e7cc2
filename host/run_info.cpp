// Run description for the exports.
#include "run_info.h"

#include <fmt/format.h>
#include <ctime>

#include "version.h"

namespace linkping {

// Describes a run for its exports, as JSON or as comment lines. startRun takes the clock once, and
// both renderings and secondsSinceStart work from that stored start time.
RunInfo startRun(std::string device, std::vector<std::pair<std::string, std::string>> options) {
    return RunInfo{kProgramVersion, std::move(device), std::chrono::system_clock::now(),
                   std::move(options)};
}

std::string utcTimestamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // One microsecond count feeds both parts: 1'500'000 gives second 1 for the calendar fields and
    // .500000 for the fraction.
    const auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(us / 1'000'000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, us % 1'000'000);
}

double secondsSinceStart(const RunInfo& info, std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<microseconds>(t - info.start).count()) * 1e-6;
}

nlohmann::json runJson(const RunInfo& info) {
    // Made an object explicitly, so a run without options exports {} and not null. A name given
    // twice keeps its last value here, while runCommentLines prints both.
    nlohmann::json options = nlohmann::json::object();
    for (const auto& [name, value] : info.options) {
        options[name] = value;
    }
    return {{"program", "linkping"},
            {"version", info.version},
            {"started", utcTimestamp(info.start)},
            {"device", info.device},
            {"options", options}};
}

namespace {

// A path or value with a line break in it must not start a row of its own.
std::string oneLine(std::string s) {
    for (char& c : s) {
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and
        // turn into question marks.
        if (static_cast<unsigned char>(c) < 0x20) {
            c = '?';
        }
    }
    return s;
}

}  // namespace

std::string runCommentLines(const RunInfo& info) {
    std::string options;
    for (const auto& [name, value] : info.options) {
        options += fmt::format(" --{}={}", name, value);
    }
    return fmt::format("# linkping {}\n# started: {}\n# device: {}\n# options:{}\n", info.version,
                       utcTimestamp(info.start), oneLine(info.device),
                       options.empty() ? " none" : oneLine(options));
}

}  // namespace linkping
