// The built-in far end's runs end: a report count ends with that many report
// lines or with a line that says why, never at the end of device time; a lost
// "B" is sent again and the default run presses after its echo; the longest
// stall is the longest time the far end waited for a line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>

#include "emulator_program.h"
#include "instrument.h"

namespace scenario {
namespace {

Outcome runEmulator(const std::string& args) {
    return runProgram(imagePath() + " " + args);
}

// The figure after `label` in the output (a number), or -1.
double figure(const std::string& output, const std::string& label) {
    std::smatch m;
    if (!std::regex_search(output, m, std::regex(label + " ([0-9.]+)"))) {
        return -1;
    }
    return std::stod(m[1]);
}

double reportLines(const std::string& output) {
    std::smatch m;
    return std::regex_search(output, m, std::regex("\n([0-9]+) report lines: ")) ? std::stod(m[1])
                                                                                 : 0;
}

// Lines lost to drops and noise leave the count short unless the far end arms
// again: every run ends with its 200 lines or says why it gave up, and its
// longest stall is below the run's length. (Bounded at 600 s, so that a far end
// stuck answering again and again fails in a moment instead of running 500 h.)
TEST(RunEnd, AReportCountEndsWithItsLinesOrSaysWhy) {
    for (const char* faults : {"--drop 0.02", "--drop 0.1", "--noise 1e-3", "--noise 1e-2",
                               "--drop 0.05 --noise 3e-3"}) {
        for (int seed = 1; seed <= 12; ++seed) {
            const std::string args = std::string(faults) + " --seed " + std::to_string(seed) +
                                     " --reports 200 --for 600s";
            SCOPED_TRACE(args);
            const Outcome o = runEmulator(args);
            ASSERT_EQ(o.status, 0) << o.output;
            if (reportLines(o.output) != 200) {
                EXPECT_NE(o.output.find(" of 200 report lines: "), std::string::npos)
                    << "short, and not saying why: "
                    << o.output.substr(o.output.size() -
                                       std::min<std::size_t>(o.output.size(), 800));
            }
            const double stall = figure(o.output, "longest stall");
            EXPECT_GE(stall, 0.0);
            EXPECT_LT(stall, 60.0);
        }
    }
}

struct EndCase {
    const char* name;
    std::string args;
    double minLines;      // report lines at least
    const char* says;     // on the output
    double stallAtLeast;  // longest stall
    double stallBelow;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name << ": " << c.args;
}

class RunEnds : public testing::TestWithParam<EndCase> {};

TEST_P(RunEnds, WithTheLinesAndTheStallItSays) {
    const auto& c = GetParam();
    const Outcome o = runEmulator(c.args);
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_GE(reportLines(o.output), c.minLines) << o.output.substr(o.output.rfind("report lines"));
    EXPECT_NE(o.output.find(c.says), std::string::npos) << o.output;
    const double stall = figure(o.output, "longest stall");
    EXPECT_GE(stall, c.stallAtLeast) << o.output;
    EXPECT_LT(stall, c.stallBelow) << o.output;
}

INSTANTIATE_TEST_SUITE_P(
    Far, RunEnds,
    testing::Values(
        // The last burst lost lines: arming again brings the rest.
        EndCase{"LinesLostInTheLastBurst", "--reports 200 --drop 0.02 --seed 5 --for 600s", 200,
                "200 report lines", 0.05, 1},
        // The first "B" is hit by noise: sent again, and the bursts follow a press.
        EndCase{"FirstArmLost", "--for 60s --noise 1e-2 --seed 11", 100, "\"B\" sent again 1 time",
                0.05, 10},
        // Nothing gets through: three "B" and the run says so at once; the
        // stall is the time since the first.
        EndCase{"NothingGetsThrough", "--drop 1 --fault-direction 'host->dev'", 0,
                "after 0 of 24 report lines: \"B\" went 3 times and brought no echo", 0.149,
                0.151}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace scenario
