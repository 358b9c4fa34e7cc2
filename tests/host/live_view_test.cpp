// The live view as a person sees it: on a pseudo-terminal one status line
// rewritten in place (carriage return, clear to the end of the line, never a
// line feed of its own), interim lines printed above it, the line taken away
// at the end; into a pipe one line per report and per loss.
#include "live_view.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

namespace linkping {
namespace {

using namespace std::chrono;

struct File {
    std::FILE* f = nullptr;
    File(int fd, const char* mode) : f(fdopen(fd, mode)) {}
    ~File() {
        if (f)
            std::fclose(f);
    }
};

// Reads `fd` until `want` has appeared in all read so far (or 20 s pass).
bool readUntil(int fd, std::string& all, const std::string& want) {
    const auto until = steady_clock::now() + seconds(20);
    while (all.find(want) == std::string::npos) {
        if (steady_clock::now() > until)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            all.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

Measurement report(std::uint64_t seq, std::uint64_t ticks, system_clock::time_point at) {
    Measurement m;
    m.seq = seq;
    m.ping = static_cast<std::uint8_t>(seq);
    m.digit = '1';
    m.ticks = ticks;
    m.hostTime = at;
    return m;
}

// Reads `fd` to its end: a pty master gives EIO once the slave is closed and
// all it wrote has been read. (A single read may return part of a line: the
// line discipline passes "\r\n" on apart from the text before it.)
void readToEnd(int fd, std::string& all) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        all.append(buf, static_cast<std::size_t>(n));
    }
}

TEST(LiveView, RewritesOneStatusLineOnATerminal) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    File out(open(ptsname(master), O_RDWR | O_NOCTTY), "w");
    const winsize wide{40, 200, 0, 0};
    ASSERT_EQ(ioctl(fileno(out.f), TIOCSWINSZ, &wide), 0);
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    File errRead(errPipe[0], "r"), err(errPipe[1], "w");

    // The run began 90 s ago, so the first one-minute interval is over. Every
    // event carries a time of its own and the run ends at 1:35, so what the
    // lines say does not depend on how long the test takes.
    const auto start = system_clock::now() - seconds(90);
    LiveView::Options o;
    o.interval = seconds(60);
    o.refresh = milliseconds(20);
    std::string screen;
    {
        LiveView view(out.f, err.f, o, start);
        for (std::uint64_t i = 1; i <= 10; ++i) {
            view.report(report(i, 100 + i, start + seconds(1)));
        }
        view.begin();
        ASSERT_TRUE(readUntil(master, screen, "\r10 reports  last 0.939 min 0.862"));
        Loss corrupt;
        corrupt.kind = LossKind::Corrupt;
        corrupt.seq = 11;
        corrupt.hostTime = start + seconds(70);
        view.loss(corrupt);
        for (std::uint64_t i = 12; i <= 20; ++i) {
            view.report(report(i, 100, start + seconds(80)));
        }
        ASSERT_TRUE(readUntil(master, screen, "\r19 reports"));
        ASSERT_TRUE(readUntil(master, screen, "losses 1 corrupt (5%)"));
        view.notice("a notice");
        view.finish(start + seconds(95));
    }
    std::fclose(out.f);
    out.f = nullptr;
    readToEnd(master, screen);
    close(master);

    // The interim lines, each whole.
    EXPECT_NE(screen.find("interval 1, 0:00 to 1:00: 10 reports, min 0.862 mean 0.900 "
                          "max 0.939 p99 0.939 ms, losses none\r\n"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("interval 2, 1:00 to 1:35: 9 reports, min 0.853 mean 0.853 "
                          "max 0.853 p99 0.853 ms, losses 1 corrupt (10%)\r\n"),
              std::string::npos)
        << screen;
    // Besides the two interim lines, nothing ever moved to a new line.
    std::size_t lineFeeds = 0;
    for (char c : screen)
        lineFeeds += c == '\n';
    EXPECT_EQ(lineFeeds, 2u) << screen;
    // The status line was drawn many times over, each ending in "clear to end".
    std::size_t draws = 0;
    for (auto at = screen.find(" reports  "); at != std::string::npos;
         at = screen.find(" reports  ", at + 1))
        ++draws;
    EXPECT_GE(draws, 2u);
    EXPECT_NE(screen.find(" of 133.3\x1b[K"), std::string::npos) << screen;
    // The last thing on the line before the final interim line: the status line taken away.
    const auto last = screen.rfind("interval 2");
    EXPECT_EQ(screen.substr(last - 4, 4), "\r\x1b[K");

    fflush(err.f);
    char buf[64] = {};
    ASSERT_NE(fgets(buf, sizeof buf, errRead.f), nullptr);
    EXPECT_STREQ(buf, "a notice\n");
}

TEST(LiveView, WritesOneLinePerReportAndLossIntoAPipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    File in(fds[0], "r");
    std::string text;
    {
        File out(fds[1], "w");
        LiveView::Options o;
        o.mode = LiveMode::Lines;
        o.refresh = milliseconds(5);
        LiveView view(out.f, stderr, o, system_clock::now());
        int reports = 0, losses = 0;
        view.onReport = [&](const Measurement&) { ++reports; };
        view.onLoss = [&](const Loss&) { ++losses; };
        view.begin();
        for (std::uint64_t i = 1; i <= 300; ++i) {
            if (i % 100 == 0) {
                Loss l;
                l.seq = i;
                l.ping = static_cast<std::uint8_t>(i);
                l.digit = '4';
                l.hostTime = system_clock::now();
                view.loss(l);
            } else
                view.report(report(i, 110, system_clock::now()));
        }
        view.finish(system_clock::now());
        EXPECT_EQ(reports, 297);
        EXPECT_EQ(losses, 3);
    }
    char buf[256];
    int lines = 0;
    while (fgets(buf, sizeof buf, in.f)) {
        text += buf;
        ++lines;
    }
    EXPECT_EQ(lines, 300);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.substr(0, 34), "seq=1 ping=1 digit=1 rtt=0.939 ms\n");
    EXPECT_NE(text.find("\nseq=100 ping=100 digit=4 no report\nseq=101 "), std::string::npos);
}

TEST(LiveView, StatusLineFitsTheTerminalAndShowsAGap) {
    LiveFigures f;
    for (std::uint64_t t : {100, 120, 110})
        f.run.addReport(t);
    f.run.addLoss("no_report");
    f.run.addLoss("no_report");
    f.run.addLoss("mismatched");
    f.rate = 131.25;
    EXPECT_EQ(formatStatusLine(f, 0),
              "3 reports  last 0.939 min 0.853 mean 0.939 max 1.024 p99 1.024 ms  losses 1 "
              "mismatched, 2 no report (50%)  131.2/s of 133.3");
    // Narrower: the line limit goes first, then min, mean, max and the loss
    // percentage; never wider than the terminal less its last column.
    EXPECT_EQ(formatStatusLine(f, 100),
              "3 reports  last 0.939 max 1.024 p99 1.024 ms  losses 1 mismatched, 2 no report "
              "(50%)  131.2/s");
    EXPECT_EQ(formatStatusLine(f, 80),
              "3 reports  last 0.939 p99 1.024 ms  losses 1 mismatched, 2 no report  131.2/s");
    EXPECT_EQ(formatStatusLine(f, 40).size(), 39u);
    f.gapSeconds = 12.4;
    f.gaps = 1;
    EXPECT_NE(formatStatusLine(f, 0).find("LINK GONE 12 s  gaps 1"), std::string::npos);
    EXPECT_EQ(formatStatusLine(LiveFigures{}, 0), "0 reports  losses 0  0.0/s of 133.3");
}

// 100 reports a second for 3 s, then the stop: the rate stays the measured
// one while the burst runs out (its reports not counted), and counts again
// once measuring resumes.
TEST(LiveView, RateIsThatOfTheMeasuringNotOfTheStop) {
    const ReportRate::Clock::time_point t0{seconds(1000)};
    ReportRate rate;
    EXPECT_EQ(rate.at(t0), 0.0);
    for (int i = 1; i <= 300; ++i)
        rate.add(t0 + milliseconds(10 * i));
    const auto stop = t0 + seconds(3);
    EXPECT_DOUBLE_EQ(rate.at(stop), 100.0);
    rate.stopped(stop);
    rate.add(stop + milliseconds(300));  // the burst running out
    EXPECT_DOUBLE_EQ(rate.at(stop + milliseconds(1500)), 100.0);
    EXPECT_DOUBLE_EQ(rate.at(stop + seconds(30)), 100.0);
    rate.resumed();
    EXPECT_DOUBLE_EQ(rate.at(stop + milliseconds(1000)), 50.0);
    rate.add(stop + milliseconds(1100));
    EXPECT_DOUBLE_EQ(rate.at(stop + milliseconds(1100)), 45.5);
    EXPECT_DOUBLE_EQ(rate.at(stop + seconds(5)), 0.0);
}

TEST(LiveView, ASinkFailingOnTheDrawingThreadIsKeptForTheEnd) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    File in(fds[0], "r"), out(fds[1], "w");
    LiveView::Options o;
    o.mode = LiveMode::Quiet;
    o.interval = seconds(1);
    o.refresh = milliseconds(5);
    // Intervals are already due when the thread starts: it calls the sink.
    LiveView view(out.f, out.f, o, system_clock::now() - seconds(5));
    int calls = 0;
    view.onInterval = [&](const IntervalRecord&) {
        ++calls;
        throw std::runtime_error("cannot write run.csv: No space left on device");
    };
    view.begin();
    const auto until = steady_clock::now() + seconds(20);
    while (view.failure().empty() && steady_clock::now() < until) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    view.finish(system_clock::now());
    EXPECT_EQ(view.failure(), "cannot write run.csv: No space left on device");
    EXPECT_EQ(calls, 1);  // not called again once it failed
}

}  // namespace
}  // namespace linkping
