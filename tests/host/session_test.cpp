// The run loop against a fake instrument on a pseudo-terminal: a clean run
// stopping at the end of a burst, every kind of loss counted once and the run
// going on, an instrument found in any state brought to a clean start, a
// silent or vanishing instrument, and the port's own settings.
#include "session.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <optional>
#include <string>

#include "fake_instrument.h"
#include "protocol/link.h"

namespace linkping {
namespace {

using test::FakeInstrument;
using test::Faults;

struct Collect : SessionObserver {
    int armedCalls = 0;
    std::vector<std::string> notices;
    std::vector<Measurement> reports;
    std::vector<Loss> losses;
    void armed() override { ++armedCalls; }
    void report(const Measurement& m) override { reports.push_back(m); }
    void loss(const Loss& l) override { losses.push_back(l); }
    void notice(const std::string& n) override { notices.push_back(n); }
    bool told(const std::string& what) const {
        for (const auto& n : notices) {
            if (n.find(what) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// Generous limits: only the tests that wait for a time-out on purpose shorten them,
// so a slow machine cannot turn a late report into a lost one.
SessionOptions options(std::uint64_t count = 0, double timeout = 5) {
    SessionOptions o;
    o.timeout = Seconds(timeout);
    o.echoWait = Seconds(5);
    o.count = count;
    return o;
}

// A fake instrument with a session on the other end of its pty.
struct Harness {
    FakeInstrument fake;
    std::optional<SerialPort> port;
    Collect seen;
    std::optional<Session> session;

    explicit Harness(Faults f = {}) : fake(std::move(f)) {}
    Session& open(SessionOptions o) {
        fake.start();
        std::string notice;
        port.emplace(fake.path(), notice);
        session.emplace(*port, o, seen);
        return *session;
    }
};

TEST(Session, CountsPingsThenStopsAtTheEndOfTheBurst) {
    // Stopping inside a burst lets it run out; stopping at its end still meets
    // the next burst, which the instrument starts before "S" can arrive. "S"
    // goes again with the last answer of a burst once stopping.
    struct Case {
        std::uint64_t count;
        const char* sent;
        int lastPing;
    };
    for (const Case c : {Case{12, "S8B123456781234S5678S", 16},
                         Case{8, "S8B12345678S12345678S", 16}, Case{3, "S8B123S45678S", 8}}) {
        SCOPED_TRACE(c.count);
        Harness h;
        Session& s = h.open(options(c.count));
        EXPECT_EQ(s.run(), StopReason::Count);
        const RunRecord& r = s.record();
        EXPECT_EQ(h.seen.armedCalls, 1);
        ASSERT_EQ(h.seen.reports.size(), c.count);
        EXPECT_EQ(r.roundTrips.count(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(h.seen.reports[i].seq, i + 1);
            EXPECT_EQ(h.seen.reports[i].ping, i + 1);
            EXPECT_EQ(h.seen.reports[i].ticks, 101 + i);  // the fake reports 100 + ping ticks
        }
        EXPECT_EQ(r.totals.pings, c.count);
        EXPECT_EQ(r.totals.lost(), 0u);
        EXPECT_EQ(r.totals.duplicate, 0u);
        EXPECT_TRUE(r.totals.streamClean());
        EXPECT_TRUE(h.seen.notices.empty()) << h.seen.notices.front();
        EXPECT_EQ(h.fake.received(), c.sent);
        EXPECT_EQ(h.fake.lastPing(), c.lastPing);
    }
}

TEST(Session, EachLossIsCountedOnceByKindAndTheRunGoesOn) {
    struct Case {
        const char* what;
        Faults faults;
        std::uint64_t count;
        std::uint64_t reports, noReport, corrupt, mismatched, duplicate;
        int wrong;
    };
    // Timed out at 0.3 s; `wrong` digits reach the instrument on purpose.
    const std::vector<Case> cases = {
        {"answer lost on the way", {.dropAnswerTo = {3}}, 6, 5, 1, 0, 0, 0, 0},
        {"ping lost on the way", {.dropPing = {3}}, 6, 5, 1, 0, 0, 0, 0},
        {"line that starts and never ends", {.cutLineOf = 3}, 6, 4, 1, 1, 0, 0, 0},
        {"a decimal changed", {.corruptLineOf = {3}}, 6, 5, 0, 1, 0, 0, 0},
        {"line for another digit", {.mismatchLineOf = {3}}, 6, 5, 0, 0, 1, 0, 0},
        {"doubled answer", {.doubleAnswerTo = {3}}, 6, 6, 0, 0, 0, 1, 0},
        // The answer sent again answers ping 4, whose own answer answers ping
        // 5; ping 5 goes unanswered and the next are in step again.
        {"line later than the time-out", {.slowLineOf = 3}, 8, 5, 1, 0, 2, 0, 2},
        // The answer sent again answers ping 4, lost on the way: ping 5 comes
        // after it, one ping missing from the count; its line repeats line 3.
        {"line later than the time-out, then one ping lost",
         {.dropPing = {4}, .slowLineOf = 3},
         8,
         6,
         2,
         0,
         0,
         1,
         1},
        {"instrument reset: pings stop, then start again after arming",
         {.resetAfter = 3},
         8,
         7,
         1,
         0,
         0,
         0,
         0},
    };
    // Each byte of ping 3's line hit ("3;0.0008789330\r\n"), as the README's table has
    // it: a corrupt line. A doubled digit is a ping of that value (a digit that crossed
    // the line would look the same) before a good report.
    using test::LineEdit;
    struct Damage {
        const char* what;
        LineEdit edit;
        std::uint64_t corrupt;
    };
    for (const auto& d :
         {Damage{"';' turned into '+'", {1, '+'}, 1}, Damage{"';' lost", {1, LineEdit::kDrop}, 1},
          Damage{"';' doubled", {1, LineEdit::kDouble}, 1},
          Damage{"digit lost", {0, LineEdit::kDrop}, 1},
          Damage{"digit turned into a byte no line starts with", {0, 0xb3}, 1},
          Damage{"digit doubled", {0, LineEdit::kDouble}, 0}, Damage{"'.' hit", {3, ','}, 1},
          Damage{"a decimal lost", {6, LineEdit::kDrop}, 1},
          Damage{"a decimal doubled", {6, LineEdit::kDouble}, 1}, Damage{"CR hit", {14, 'x'}, 1},
          Damage{"LF lost", {15, LineEdit::kDrop}, 1}}) {
        SCOPED_TRACE(d.what);
        Harness h({.editLineOf = {{3, d.edit}}});
        Session& s = h.open(options(6, 0.3));
        EXPECT_EQ(s.run(), StopReason::Count);
        const Totals& t = s.record().totals;
        EXPECT_EQ(t.pings, 6u);
        EXPECT_EQ(t.reports, 6u - d.corrupt);
        EXPECT_EQ(t.corrupt, d.corrupt);
        EXPECT_EQ(t.lost(), d.corrupt);
        EXPECT_EQ(t.duplicate, 0u);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h(c.faults);
        Session& s = h.open(options(c.count, 0.3));
        EXPECT_EQ(s.run(), StopReason::Count);
        const Totals& t = s.record().totals;
        EXPECT_EQ(t.pings, c.count);
        EXPECT_EQ(t.reports, c.reports);
        EXPECT_EQ(t.noReport, c.noReport);
        EXPECT_EQ(t.corrupt, c.corrupt);
        EXPECT_EQ(t.mismatched, c.mismatched);
        EXPECT_EQ(t.duplicate, c.duplicate);
        EXPECT_EQ(t.reports + t.lost(), t.pings) << "every ping ends one way";
        EXPECT_EQ(h.seen.losses.size(), t.lost() + t.duplicate);
        EXPECT_EQ(h.fake.wrongAnswers(), c.wrong);
    }
}

TEST(Session, EachTimeOutOfASilentInstrumentIsOnePingLost) {
    // Ping 1 is lost at the first time-out; each answer sent again that meets
    // silence is one more, so --count ends a run that gets nothing back.
    Harness h({.silentAfter = 1});
    SessionOptions o = options(5, 0.1);
    o.duration = Seconds(30);  // only reached if the silence stopped counting
    Session& s = h.open(o);
    EXPECT_EQ(s.run(), StopReason::Count);
    const Totals& t = s.record().totals;
    EXPECT_EQ(t.pings, 5u);
    EXPECT_EQ(t.reports, 0u);
    EXPECT_EQ(t.noReport, 5u);
    EXPECT_DOUBLE_EQ(t.lossPercent(), 100.0);
    ASSERT_EQ(h.seen.losses.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(h.seen.losses[i].seq, i + 1);
        EXPECT_EQ(h.seen.losses[i].ping, 1);
    }
    // "S8B", then ping 1's answer and one again at each time-out.
    EXPECT_EQ(h.fake.received().substr(0, 8), "S8B11111");
}

TEST(Session, StrayBytesAreToldAtMostOnceASecondAndAllCounted) {
    // 200 bytes a second that fit nothing: a notice a second at most, on the
    // run's own clock, and the notices together tell every one of them.
    Harness h({.streamAfter = 3, .stream = "\xee"});
    SessionOptions o = options(0, 0.3);
    o.duration = Seconds(2.5);
    Session& s = h.open(o);
    EXPECT_EQ(s.run(), StopReason::Duration);
    const Totals& t = s.record().totals;
    ASSERT_GT(t.stray, 100u);
    std::uint64_t told = 0;
    std::size_t notices = 0;
    for (const auto& n : h.seen.notices) {
        const std::string head = "stray bytes on the link:";
        if (n.rfind(head, 0) != 0) {
            continue;
        }
        ++notices;
        if (const auto since = n.find(" ("); since != std::string::npos) {
            told += std::stoull(n.substr(since + 2));  // "(N since the last notice)"
        } else {
            told += (n.size() - head.size()) / 3;  // " ee" each
        }
    }
    EXPECT_EQ(told, t.stray);
    EXPECT_LE(notices, static_cast<std::size_t>(t.elapsedSeconds) + 2) << t.elapsedSeconds;
}

TEST(Session, AnInstrumentFoundInAnyStateIsBroughtToACleanStart) {
    struct Case {
        const char* what;
        Faults faults;
        const char* told;
    };
    for (const Case& c : {Case{"waiting for an answer in a burst",
                               {.startWaiting = true},
                               "answered its 5 remaining pings"},
                          Case{"sending a line", {.startMidLine = true}, "was sending a line"}}) {
        SCOPED_TRACE(c.what);
        Harness h(c.faults);
        Session& s = h.open(options(4));
        EXPECT_EQ(s.run(), StopReason::Count);
        const Totals& t = s.record().totals;
        EXPECT_EQ(t.reports, 4u);
        EXPECT_EQ(t.lost(), 0u);
        EXPECT_TRUE(t.streamClean());
        EXPECT_TRUE(h.seen.told(c.told)) << (h.seen.notices.empty() ? "" : h.seen.notices[0]);
        EXPECT_EQ(h.seen.reports.front().ping, c.faults.startWaiting ? 9 : 1);
    }
}

TEST(Session, AFirstPingLostOrCrossingTheCheckForItStillStartsTheRun) {
    // Before the first ping an answer digit goes out each time-out: it answers
    // a first ping that was lost (counted), or crosses one just sent (not a
    // measurement, not a loss).
    struct Case {
        const char* what;
        Faults faults;
        std::uint64_t noReport;
        int firstMeasured;
    };
    for (const Case& c : {Case{"first ping lost", {.dropPing = {1}}, 1, 2},
                          Case{"press just as the check goes out", {.pressAtProbe = true}, 0, 2}}) {
        SCOPED_TRACE(c.what);
        Harness h(c.faults);
        Session& s = h.open(options(4, 0.3));
        EXPECT_EQ(s.run(), StopReason::Count);
        const RunRecord& r = s.record();
        EXPECT_EQ(r.totals.noReport, c.noReport);
        EXPECT_EQ(r.totals.lost(), c.noReport);
        EXPECT_EQ(h.seen.reports.front().ping, c.firstMeasured);
        EXPECT_EQ(h.fake.wrongAnswers(), 1) << "the check's digit answers the first ping";
    }
}

TEST(Session, AnInstrumentThatDoesNotReplyOrEchoIsAnError) {
    struct Case {
        Faults faults;
        const char* error;
        const char* sent;  // nullptr: answers to what passed for pings, and no "B"
    };
    // A stream of lines gets no clean start however long it goes on: each
    // try is bounded from its probe, not from the last line.
    for (const Case& c :
         {Case{{.dead = true}, "no reply", "S8"}, Case{{.noEcho = true}, "no echo", "S8BBB"},
          Case{{.streamAfter = 0, .stream = "1;0.0009386662\r\n"},
               "does not come to a clean start",
               nullptr}}) {
        SCOPED_TRACE(c.error);
        Harness h(c.faults);
        SessionOptions o = options();
        o.echoWait = Seconds(0.3);
        o.timeout = Seconds(0.3);
        Session& s = h.open(o);
        try {
            s.run();
            ADD_FAILURE() << "no error";
        } catch (const LinkError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        EXPECT_EQ(h.seen.armedCalls, 0);
        const std::string sent = h.fake.received();
        if (c.sent != nullptr) {
            EXPECT_EQ(sent, c.sent);
        } else {
            EXPECT_EQ(sent.substr(0, 2), "S8");
            EXPECT_EQ(sent.find('B'), std::string::npos) << sent;
        }
    }
}

TEST(Session, LinkGoneMidRunKeepsWhatWasMeasured) {
    Harness h({.closeAfterReports = 4});  // the probe's line and three reports
    Session& s = h.open(options());
    EXPECT_THROW(s.run(), LinkError);
    EXPECT_EQ(s.record().roundTrips.count(), 3u);
    const Totals& t = s.record().totals;
    EXPECT_EQ(t.pings, 4u);
    EXPECT_EQ(t.noReport, 1u) << "the ping answered as the link went";
}

TEST(SerialPort, RefusesWhatIsNotATerminalAndASecondUser) {
    std::string notice;
    EXPECT_THROW(SerialPort("/dev/null", notice), LinkError);
    EXPECT_THROW(SerialPort("/nonexistent/tty", notice), LinkError);
    FakeInstrument fake;
    SerialPort first(fake.path(), notice);
    try {
        SerialPort second(fake.path(), notice);
        FAIL() << "second open succeeded";
    } catch (const LinkError& e) {
        EXPECT_NE(std::string(e.what()).find("busy"), std::string::npos) << e.what();
    }
}

TEST(SerialPort, SetsTheLinkRateAndRestoresWhatItFound) {
    FakeInstrument fake;
    const unsigned before = test::ptySpeed(fake.master());
    {
        std::string notice;
        SerialPort port(fake.path(), notice);
        EXPECT_EQ(test::ptySpeed(fake.master()), 24'000u);  // not the constant: the device's
        EXPECT_TRUE(notice.empty()) << notice;
    }
    EXPECT_EQ(test::ptySpeed(fake.master()), before);
}

}  // namespace
}  // namespace linkping
