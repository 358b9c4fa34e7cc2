// The run loop against a fake instrument on a pseudo-terminal: arming,
// answering, stopping at the end of a burst, a lost report, a missing echo,
// and a link that goes away.
#include "session.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "protocol/link.h"
#include "protocol/report.h"

namespace linkping {
namespace {

// Behaves as the instrument on the master side of a pty: echoes "B", pings in
// bursts of eight from the moment it is armed (the button is taken as
// pressed), reports each digit with `100 + ping` ticks, and records what the
// host sent.
class FakeInstrument {
  public:
    int ignoreFirstAnswerTo = -1;  // drop the first answer to this ping value
    int closeAfterReports = -1;    // after this many reports, hang up on the next answer
    bool silent = false;           // never echo

    FakeInstrument() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master_);
        unlockpt(master_);
        path_ = ptsname(master_);
    }
    ~FakeInstrument() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (master_ >= 0)
            close(master_);
    }
    const std::string& path() const { return path_; }
    void start() {
        thread_ = std::thread([this] { loop(); });
    }
    // After the session has finished: what the host sent, and wrong answers seen.
    std::string received() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return received_;
    }
    int wrongAnswers() const { return wrong_; }
    int lastPing() const { return ping_; }

  private:
    void put(const std::string& s) { [[maybe_unused]] auto n = write(master_, s.data(), s.size()); }
    void sendPing() {
        ping_ = (ping_ + 1) % 256;
        ++inBurst_;
        outstanding_ = true;
        put(std::string(1, static_cast<char>(ping_)));
    }
    void onByte(char c) {
        received_ += c;
        if (c == 'B') {
            if (!silent)
                put("B");
            pressed_ = true;
            if (!outstanding_ && inBurst_ == 0)
                sendPing();
            return;
        }
        if (c == 'S') {
            pressed_ = false;
            return;
        }
        if (c < '1' || c > '8')
            return;
        if (ping_ == ignoreFirstAnswerTo) {
            ignoreFirstAnswerTo = -1;
            return;
        }
        if (reports_ == closeAfterReports) {
            // The host answered the ping after the last report, so it has read that report.
            close(master_);
            master_ = -1;
            stop_ = true;
            return;
        }
        if (c != protocol::answerFor(static_cast<std::uint8_t>(ping_)))
            ++wrong_;
        char line[40];
        const float seconds = static_cast<float>((100.0 + ping_) * protocol::kTickSeconds);
        std::snprintf(line, sizeof line, "%c;%.10f\r\n", c, static_cast<double>(seconds));
        put(line);
        outstanding_ = false;
        ++reports_;
        if (inBurst_ == 8)
            inBurst_ = 0;
        if (inBurst_ > 0 || pressed_)
            sendPing();
    }
    void loop() {
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[64];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) {
                // The host has closed its side; keep polling calmly until told to stop.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            for (ssize_t i = 0; i < n && master_ >= 0; ++i)
                onByte(buf[i]);
        }
    }

    int master_ = -1;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::string received_;
    int ping_ = 0, inBurst_ = 0, reports_ = 0, wrong_ = 0;
    bool outstanding_ = false, pressed_ = false;
};

struct Collect : SessionObserver {
    int armedCalls = 0;
    std::vector<std::string> notices;
    void armed() override { ++armedCalls; }
    void notice(const std::string& n) override { notices.push_back(n); }
};

// Generous limits: only the tests that wait for a time-out on purpose shorten them,
// so a slow machine cannot turn a late report into a lost one.
SessionOptions options(std::uint64_t count = 0) {
    SessionOptions o;
    o.timeout = Seconds(5);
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

    Session& open(SessionOptions o) {
        fake.start();
        std::string notice;
        port.emplace(fake.path(), notice);
        session.emplace(*port, o, seen);
        return *session;
    }
};

TEST(Session, CountsReportsThenStopsAtTheEndOfTheBurst) {
    // Stopping inside a burst lets it run out; stopping at its end still meets
    // the next burst, which the instrument starts before "S" can arrive.
    struct Case {
        std::uint64_t count;
        const char* sent;
        int lastPing;
    };
    for (const Case c : {Case{12, "B123456781234S5678", 16}, Case{8, "B12345678S12345678", 16},
                         Case{3, "B123S45678", 8}}) {
        SCOPED_TRACE(c.count);
        Harness h;
        Session& s = h.open(options(c.count));
        EXPECT_EQ(s.run(), StopReason::Count);
        const RunRecord& r = s.record();
        EXPECT_EQ(h.seen.armedCalls, 1);
        ASSERT_EQ(r.measurements.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(r.measurements[i].seq, i + 1);
            EXPECT_EQ(r.measurements[i].ping, i + 1);
            EXPECT_EQ(r.measurements[i].ticks, 101 + i);  // the fake reports 100 + ping ticks
        }
        EXPECT_EQ(r.totals.pings, c.count);
        EXPECT_EQ(r.totals.lost, 0u);
        EXPECT_TRUE(r.totals.streamClean());
        EXPECT_TRUE(h.seen.notices.empty());
        EXPECT_EQ(h.fake.received(), c.sent);
        EXPECT_EQ(h.fake.wrongAnswers(), 0);
        EXPECT_EQ(h.fake.lastPing(), c.lastPing);
    }
}

TEST(Session, LostReportIsCountedAndTheAnswerSentAgain) {
    Harness h;
    h.fake.ignoreFirstAnswerTo = 3;
    SessionOptions o = options(6);
    o.timeout = Seconds(1);
    Session& s = h.open(o);
    s.run();
    FakeInstrument& fake = h.fake;
    const RunRecord& r = s.record();
    EXPECT_EQ(r.totals.lost, 1u);
    EXPECT_EQ(r.totals.late, 1u);
    EXPECT_EQ(r.totals.pings, 7u);
    ASSERT_EQ(r.measurements.size(), 6u);
    EXPECT_EQ(r.measurements[2].ping, 4);  // ping 3's late report is not recorded
    EXPECT_EQ(fake.received().substr(0, 5), "B1233");
    EXPECT_EQ(fake.wrongAnswers(), 0);
}

TEST(Session, MissingEchoIsAnError) {
    Harness h;
    h.fake.silent = true;
    SessionOptions o = options();
    o.echoWait = Seconds(0.3);
    Session& s = h.open(o);
    try {
        s.run();
        FAIL() << "no error";
    } catch (const LinkError& e) {
        EXPECT_NE(std::string(e.what()).find("no echo"), std::string::npos) << e.what();
    }
    EXPECT_EQ(h.seen.armedCalls, 0);
}

TEST(Session, LinkGoneMidRunKeepsWhatWasMeasured) {
    Harness h;
    h.fake.closeAfterReports = 3;
    Session& s = h.open(options());
    EXPECT_THROW(s.run(), LinkError);
    EXPECT_EQ(s.record().measurements.size(), 3u);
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

}  // namespace
}  // namespace linkping
