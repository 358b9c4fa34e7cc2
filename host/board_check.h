// `linkping --check DEVICE`: a short fixed set of measurements against a
// board, each compared with what the emulated board predicts for the same
// link: the echo of "B" at 24,000 bit/s, the rate the instrument runs at (the
// probe), the first ping's round trip at the host's fastest turnaround, the
// report rate against the line's limit, and a stretch of pinging without
// losses. Each figure is printed with its expected range and a pass or a
// fail with its likely cause.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measurement.h"
#include "probe.h"

namespace linkping {

struct CheckOptions {
    std::chrono::duration<double> pinging{60};  // from the first report on
    std::chrono::seconds pressWait{60};         // from arming to the first ping
};

// What the measurements gave.
struct CheckFigures {
    bool echo = false;
    ProbeResult rate;
    bool pinged = false;    // the pinging ran (it needs the echo)
    std::string pingError;  // why the pinging ended early, if it did
    std::optional<Measurement> first;
    std::uint64_t reports = 0;
    double reportSeconds = 0;  // from the first report to the last
    Totals totals;
};

struct CheckLine {
    std::string name, measured, expected;
    bool pass = false;
    std::string cause;  // for a fail
};

// The measurements against their expected ranges.
std::vector<CheckLine> judgeCheck(const CheckFigures& f);
std::string formatCheck(const std::vector<CheckLine>& lines);

// 0 when every figure passes, 1 when one fails, 2 for an error on the port.
int runBoardCheck(const std::string& device, const CheckOptions& options);

}  // namespace linkping
