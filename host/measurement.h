// What one run records: each round trip reported, and the run's counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/report.h"

namespace linkping {

struct Measurement {
    std::uint64_t seq = 0;  // 1 for the first report of the run
    std::uint8_t ping = 0;  // the ping value it answers
    std::uint8_t digit = 0;
    std::uint64_t ticks = 0;
    std::string secondsText;  // exactly as the instrument printed it
    std::chrono::system_clock::time_point hostTime;

    double rttSeconds() const { return protocol::secondsOf(ticks); }
};

struct Totals {
    std::uint64_t pings = 0;       // pings answered while measuring
    std::uint64_t reports = 0;     // round trips recorded
    std::uint64_t lost = 0;        // no report within the time-out
    std::uint64_t late = 0;        // reports that came after their time-out
    std::uint64_t malformed = 0;   // lines that broke the report form
    std::uint64_t unexpected = 0;  // reports for a digit not asked for
    std::uint64_t stray = 0;       // bytes that were neither ping, echo nor report
    double elapsedSeconds = 0;     // from arming to the end of the run

    bool streamClean() const { return late + malformed + unexpected + stray == 0; }
};

struct RunRecord {
    std::string device;
    Totals totals;
    std::vector<Measurement> measurements;
};

std::vector<double> rttSamples(const std::vector<Measurement>& ms);
std::vector<std::uint64_t> tickSamples(const std::vector<Measurement>& ms);

}  // namespace linkping
