// The rate search against a model of a UART pair, and the board check's
// judgement of its figures.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "board_check.h"
#include "probe.h"

namespace linkping {
namespace {

// A link that works while the host's rate is within `reach` (as a ratio) of
// the instrument's, either way.
EchoTrial uartPair(double instrument, double reach = 1.052) {
    return [=](unsigned rate) { return rate >= instrument / reach && rate <= instrument * reach; };
}

TEST(RateWindow, CentreIsTheInstrumentsRate) {
    for (const double rate : {19200.0, 23400.0, 24000.0, 24610.0, 26000.0, 16000.0}) {
        SCOPED_TRACE(rate);
        const ProbeResult r = findRateWindow(uartPair(rate));
        ASSERT_TRUE(r.found);
        EXPECT_NEAR(r.low, rate / 1.052, rate * 2e-4);
        EXPECT_NEAR(r.high, rate * 1.052, rate * 2e-4);
        EXPECT_NEAR(r.centre, rate, rate * 1e-4);
        EXPECT_NEAR(r.errorPercent(), (rate / 24000 - 1) * 100, 0.01);
    }
}

TEST(RateWindow, NoEchoAnywhere) {
    std::set<unsigned> asked;
    const ProbeResult r = findRateWindow([&](unsigned rate) {
        asked.insert(rate);
        return false;
    });
    EXPECT_FALSE(r.found);
    EXPECT_FALSE(rateWithinTolerance(r));
    EXPECT_EQ(r.scanLow, 14400u);
    EXPECT_EQ(r.scanHigh, 33600u);
    EXPECT_EQ(*asked.begin(), 14400u);
    EXPECT_EQ(*asked.rbegin(), 33600u);
    // Steps of 3 %: a window of +-5 % cannot fall between two of them.
    unsigned last = 0;
    for (unsigned rate : asked) {
        if (last != 0) {
            EXPECT_LE(rate - last, 24000 * 0.03 + 1);
        }
        last = rate;
    }
    EXPECT_NE(rateSuggestion(r).find("wiring"), std::string::npos);
}

// One failed echo (a byte lost, a late reply) beside rates that work is tried
// again, so it does not move the edge.
TEST(RateWindow, ASingleFailureDoesNotMoveAnEdge) {
    const EchoTrial model = uartPair(24000);
    const ProbeResult clean = findRateWindow(model);
    for (const unsigned spurious : {24240u, 23760u, static_cast<unsigned>(clean.high) - 10}) {
        SCOPED_TRACE(spurious);
        bool failed = false;
        const ProbeResult r = findRateWindow([&](unsigned rate) {
            if (rate == spurious && !failed) {
                failed = true;
                return false;
            }
            return model(rate);
        });
        EXPECT_TRUE(failed);
        EXPECT_NEAR(r.low, clean.low, 5);
        EXPECT_NEAR(r.high, clean.high, 5);
    }
}

TEST(RateWindow, Suggestions) {
    struct Case {
        double rate;
        bool within;
        const char* says;
    };
    const Case cases[] = {
        {24000 * 1.025, true, "right to within it"},
        {24000 * 0.975, true, "right to within it"},
        {19200, false, "calibration data was not used (erased or blank device descriptor) and"},
        {24000 * 1.035, false, "calibration data was not used (without it"},
        {24000 * 1.035, false, "24000 bit/s still works"},
        {24000 * 0.93, false, "at 24000 bit/s the link does not work"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const ProbeResult r = findRateWindow(uartPair(c.rate));
        EXPECT_EQ(rateWithinTolerance(r), c.within);
        EXPECT_NE(rateSuggestion(r).find(c.says), std::string::npos) << rateSuggestion(r);
    }
}

// Figures of a board that does what the emulated board does.
CheckFigures goodBoard() {
    CheckFigures f;
    f.echo = true;
    f.rate = findRateWindow(uartPair(24000));
    f.pinged = true;
    f.first = Measurement{};
    f.first->ticks = 110;
    f.reports = 1300;
    f.reportSeconds = 10;
    f.totals.pings = 1300;
    f.totals.reports = 1300;
    return f;
}

TEST(BoardCheck, JudgesEachFigureWithItsCause) {
    struct Case {
        const char* what;
        std::function<void(CheckFigures&)> change;
        std::set<std::string> failing;  // the lines that fail
        const char* cause;              // in the first failing line's cause
    };
    const Case cases[] = {
        {"as emulated", [](CheckFigures&) {}, {}, ""},
        {"calibration not used",
         [](CheckFigures& f) {
             f = CheckFigures{};
             f.rate = findRateWindow(uartPair(19200));
         },
         {"echo", "rate", "first ping", "report rate", "pinging"},
         "another rate"},
        {"no instrument",
         [](CheckFigures& f) { f = CheckFigures{}; },
         {"echo", "rate", "first ping", "report rate", "pinging"},
         "wiring"},
        {"DCO 3.5 % fast",
         [](CheckFigures& f) { f.rate = findRateWindow(uartPair(24000 * 1.035)); },
         {"rate"},
         "DCO tuning"},
        {"first ping too short",
         [](CheckFigures& f) { f.first->ticks = 80; },
         {"first ping"},
         "tick"},
        {"adapter latency",
         [](CheckFigures& f) { f.first->ticks = 5000; },
         {"first ping"},
         "latency timer"},
        {"slow answers", [](CheckFigures& f) { f.reportSeconds = 40; }, {"report rate"}, "slowly"},
        {"faster than the line",
         [](CheckFigures& f) { f.reportSeconds = 9; },
         {"report rate"},
         "runs fast"},
        {"a loss",
         [](CheckFigures& f) {
             f.totals.corrupt = 1;
             f.totals.pings = 1301;
         },
         {"pinging"},
         "garbled"},
        {"stray bytes", [](CheckFigures& f) { f.totals.stray = 3; }, {"pinging"}, "garbled"},
        {"no press",
         [](CheckFigures& f) {
             f.first.reset();
             f.reports = 0;
             f.totals = Totals{};
         },
         {"first ping", "report rate", "pinging"},
         "button"},
        {"link lost while pinging",
         [](CheckFigures& f) { f.pingError = "/tmp/x: link lost (hang-up)"; },
         {"pinging"},
         "link lost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CheckFigures f = goodBoard();
        c.change(f);
        const auto lines = judgeCheck(f);
        std::set<std::string> failing;
        const CheckLine* firstFail = nullptr;
        for (const CheckLine& l : lines) {
            if (!l.pass) {
                failing.insert(l.name);
                firstFail = firstFail ? firstFail : &l;
                EXPECT_FALSE(l.cause.empty()) << l.name;
            }
        }
        EXPECT_EQ(failing, c.failing);
        if (firstFail) {
            EXPECT_NE(firstFail->cause.find(c.cause), std::string::npos) << firstFail->cause;
        }
        EXPECT_NE(
            formatCheck(lines).find(failing.empty() ? "board check passed" : "board check FAILED"),
            std::string::npos);
    }
}

}  // namespace
}  // namespace linkping
