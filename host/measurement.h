// What one run records: its counts and its round trips as a count per tick
// value, in memory that does not grow with the run's length. Each report and
// each loss goes by as it happens (to the observer, and from there to the
// CSV); only the last report is kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/report.h"
#include "round_trips.h"

namespace linkping {

struct Measurement {
    std::uint64_t seq = 0;  // the ping's number in the run, 1 for the first
    std::uint8_t ping = 0;  // the ping value it answers
    std::uint8_t digit = 0;
    std::uint64_t ticks = 0;
    std::string secondsText;  // exactly as the instrument printed it
    std::chrono::system_clock::time_point hostTime;

    double rttSeconds() const { return protocol::secondsOf(ticks); }
};

enum class LossKind {
    NoReport,    // no line at all for the ping within the time-out
    Corrupt,     // its line broke the report form or carries a figure no tick count gives
    Mismatched,  // its line carries another digit than the one sent for the ping
    Duplicate,   // a second line for an answer already reported (not a lost ping)
};

// "no_report", "corrupt", "mismatched", "duplicate": the name in the exports.
const char* lossName(LossKind kind);

struct Loss {
    LossKind kind = LossKind::NoReport;
    std::uint64_t seq = 0;  // the ping's number; for a duplicate, the one reported before
    std::uint8_t ping = 0;
    std::uint8_t digit = 0;  // the digit sent for it
    std::string text;        // the line as received, where there was one
    std::chrono::system_clock::time_point hostTime;
};

// `part` of `whole` in percent, as ping shows a loss: "0" only for none,
// "100" only for all, otherwise three significant digits ("0.0472", "1.5",
// "33.3"), with as many more as it takes to keep a figure just short of all
// from showing as "100" ("99.98"). No exponent, no trailing zeros.
std::string percentText(std::uint64_t part, std::uint64_t whole);

struct Totals {
    std::uint64_t pings = 0;     // pings answered while measuring, and pings seen to be lost
    std::uint64_t reports = 0;   // round trips recorded
    std::uint64_t noReport = 0;  // pings without a valid report, by kind
    std::uint64_t corrupt = 0;
    std::uint64_t mismatched = 0;
    std::uint64_t duplicate = 0;  // doubled lines; not counted as lost
    std::uint64_t late = 0;       // reports that came after their time-out
    std::uint64_t unasked = 0;    // lines that answer nothing sent
    std::uint64_t stray = 0;      // bytes that were neither ping, echo nor report
    double elapsedSeconds = 0;    // from arming to the end of the run

    std::uint64_t lost() const { return noReport + corrupt + mismatched; }
    double lossPercent() const {
        return pings == 0 ? 0.0 : 100.0 * static_cast<double>(lost()) / static_cast<double>(pings);
    }
    // lossPercent() as the summary, live line and exports show it (percentText).
    std::string lossPercentText() const { return percentText(lost(), pings); }
    std::uint64_t count(LossKind kind) const;
    bool streamClean() const { return late + unasked + stray == 0; }
};

struct RunRecord {
    std::string device;
    Totals totals;
    RoundTrips roundTrips;
    std::optional<Measurement> lastReport;
};

}  // namespace linkping
