// The exit status of a run that measured, as ping's: 1 for no report at all,
// for more lost than --max-loss allows (more than, not as many as) and for a
// round trip over --max; an error stays an error; doubled lines, late
// reports and stray bytes are no loss.
#include "exit_status.h"

#include <gtest/gtest.h>

namespace linkping {
namespace {

struct Case {
    const char* what;
    int status;
    Totals totals;
    double maxLoss;
    std::uint64_t overMax;
    int expected;
};

Totals totals(std::uint64_t pings, std::uint64_t reports, std::uint64_t noReport) {
    Totals t;
    t.pings = pings;
    t.reports = reports;
    t.noReport = noReport;
    return t;
}

TEST(ExitStatus, FollowsTheRunsFigures) {
    Totals noise = totals(10, 10, 0);
    noise.duplicate = 3;
    noise.late = 2;
    noise.unasked = 1;
    noise.stray = 7;
    Totals damaged = totals(4, 2, 0);
    damaged.corrupt = 1;
    damaged.mismatched = 1;
    const Case cases[] = {
        {"all reports", 0, totals(10, 10, 0), 0, 0, 0},
        {"no report came", 0, totals(5, 0, 5), 100, 0, kExitShort},
        {"no ping at all", 0, totals(0, 0, 0), 100, 0, kExitShort},
        {"one lost, no loss allowed", 0, totals(100, 99, 1), 0, 0, kExitShort},
        {"loss just at --max-loss", 0, totals(4, 3, 1), 25, 0, 0},
        {"loss just over --max-loss", 0, totals(4, 3, 1), 24.9, 0, kExitShort},
        {"corrupt and mismatched count as lost", 0, damaged, 49, 0, kExitShort},
        {"doubled, late, unasked and stray are no loss", 0, noise, 0, 0, 0},
        {"a round trip over --max", 0, totals(10, 10, 0), 0, 1, kExitShort},
        {"an error stays an error", kExitError, totals(10, 2, 8), 0, 3, kExitError},
        {"an error with a clean run", kExitError, totals(10, 10, 0), 0, 0, kExitError},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exitStatus(c.status, c.totals, c.maxLoss, c.overMax), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace linkping
