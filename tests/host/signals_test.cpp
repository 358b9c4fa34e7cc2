// The linkping program itself: each signal that ends it still gives the
// summary and the exports, the child it starts (gnuplot) begins with nothing
// blocked and no signal ignored, and bad options get one short line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_instrument.h"

extern char** environ;

namespace linkping {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
    int status = -1;
    std::string out;
};

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts linkping with `args` and `env`, sends `sig` once `waitFor` shows in its
// output (or never, for 0), and collects the output until it exits.
ProgramRun runLinkping(const std::vector<std::string>& args, int sig, const std::string& waitFor,
                       const std::vector<std::string>& env = {}) {
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> all{LINKPING_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStrings(env);
    for (char** e = environ; *e; ++e) {
        envStrings.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : envStrings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, LINKPING_TOOL, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    ProgramRun r;
    bool sent = sig == 0;
    // A generous bound: only a hang gets near it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[512];
            const ssize_t n = read(pipeFds[0], buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            r.out.append(buf, static_cast<std::size_t>(n));
        }
        if (!sent && r.out.find(waitFor) != std::string::npos) {
            kill(pid, sig);
            sent = true;
        }
        if (std::chrono::steady_clock::now() > giveUp) {
            kill(pid, SIGKILL);
            ADD_FAILURE() << "linkping did not end";
            break;
        }
    }
    close(pipeFds[0]);
    waitpid(pid, &r.status, 0);
    return r;
}

TEST(Signals, EachStopSignalStillGivesTheSummaryAndTheExports) {
    const fs::path dir =
        fs::temp_directory_path() / ("linkping-signals-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        test::FakeInstrument fake;
        fake.start();
        const fs::path json = dir / "run.json", csv = dir / "run.csv";
        fs::remove(json);
        const ProgramRun r = runLinkping(
            {fake.path(), "--json", json.string(), "--csv", csv.string()}, sig, "seq=20 ");
        ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
        EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
        EXPECT_NE(r.out.find("linkping statistics"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" 0 lost, 0% loss"), std::string::npos) << r.out;
        EXPECT_NE(readFile(json).find("\"reports\""), std::string::npos);
        EXPECT_NE(readFile(csv).find(",20,20,4,120,"), std::string::npos);
        const std::string sent = fake.received();
        EXPECT_EQ(sent.back(), 'S') << "disarmed at the end";
    }
    fs::remove_all(dir);
}

TEST(Signals, GnuplotStartsWithACleanSignalState) {
    // A stand-in gnuplot on PATH that records its blocked and ignored signals.
    const fs::path dir =
        fs::temp_directory_path() / ("linkping-gnuplot-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(SIGNAL_STATE_PROBE, dir / "gnuplot");
    test::FakeInstrument fake;
    fake.start();
    const ProgramRun r = runLinkping(
        {fake.path(), "--count", "8", "--quiet", "--plot", (dir / "plot.svg").string()}, 0, "",
        {"PATH=" + dir.string(), "SIGNAL_STATE_FILE=" + (dir / "state").string()});
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.out;
    const std::string state = readFile(dir / "state");
    EXPECT_NE(state.find("SigBlk:\t0000000000000000"), std::string::npos) << state;
    // Of the ignored ones only the standard signals count: the C library keeps
    // two real-time signals of its own out of reach.
    const auto ign = state.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos) << state;
    EXPECT_EQ(std::stoull(state.substr(ign + 8, 16), nullptr, 16) & 0x7fffffffu, 0u) << state;
    fs::remove_all(dir);
}

// The fake's round trips are 100 + ping ticks: from ping 18 on (118 ticks,
// 1.007 ms) over a limit of 1 ms.
TEST(Program, MaxNamesTheFirstRoundTripOverIt) {
    test::FakeInstrument fake;
    fake.start();
    const ProgramRun r = runLinkping({fake.path(), "--count", "30", "--max", "1ms"}, 0, "");
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.out;
    EXPECT_NE(r.out.find("\n13 round trips over --max 1.000 ms, the first seq=18 ping=18 digit="),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" rtt=1.007 ms\n"), std::string::npos) << r.out;

    test::FakeInstrument within;
    within.start();
    const ProgramRun ok = runLinkping({within.path(), "--count", "17", "--max", "1ms"}, 0, "");
    EXPECT_TRUE(WIFEXITED(ok.status) && WEXITSTATUS(ok.status) == 0) << ok.out;
    EXPECT_EQ(ok.out.find("over --max"), std::string::npos) << ok.out;
}

// An output that cannot be written ends the run before the port is touched,
// and a file the run would create is not left behind empty.
TEST(Program, OutputsAreCheckedBeforeThePort) {
    const fs::path dir = fs::temp_directory_path() / ("linkping-out-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string missing = (dir / "no-such-dir" / "run").string();
    const std::string cannot = "linkping: cannot write ";
    struct Case {
        std::vector<std::string> output;
        std::string says;
        std::vector<std::string> env = {};
    };
    for (const Case& c : std::vector<Case>{
             {{"--csv", missing + ".csv"}, cannot + missing + ".csv: No such file or directory"},
             {{"--json", missing + ".json"}, cannot + missing + ".json: No such file or directory"},
             {{"--plot", missing + ".svg"}, cannot + missing + ".svg: No such file or directory"},
             {{"--json", dir.string()}, cannot + dir.string() + ": Is a directory"},
             {{"--json", (dir / "run.json").string(), "--plot", missing + ".png"}, cannot},
             {{"--plot", (dir / "run.svg").string()},
              "linkping: plot: gnuplot not found (install gnuplot-nox)",
              {"PATH=" + dir.string()}},
         }) {
        SCOPED_TRACE(c.output.back());
        test::FakeInstrument fake;
        fake.start();
        std::vector<std::string> args{fake.path(), "--count", "5"};
        args.insert(args.end(), c.output.begin(), c.output.end());
        const ProgramRun r = runLinkping(args, 0, "", c.env);
        ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
        EXPECT_EQ(WEXITSTATUS(r.status), 2) << r.out;
        EXPECT_EQ(r.out.rfind(c.says, 0), 0u) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_EQ(fake.received(), "") << "the port was used";
        EXPECT_FALSE(fs::exists(dir / "run.json"));
        EXPECT_FALSE(fs::exists(dir / "run.svg"));
    }
    fs::remove_all(dir);
}

// Whatever the instrument sends, --duration, --count and one signal end the
// run within the documented grace (the time-out plus 1 s after "S"). The
// bounds below are many times what a loaded machine needs: the faults they
// catch kept the program running until the test gave up.
TEST(Deadlines, NoByteStreamKeepsARunGoing) {
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* what;
        test::Faults faults;
        std::vector<std::string> args;
        int status;
        const char* summary;
        double seconds;  // the run's limit plus its grace
    };
    const std::vector<Case> cases = {
        // Pings 1 and 2 reported, 3 answered into a stream of 0xee bytes. With a
        // 2 s time-out: ping 3 lost at 2 s; answered again, the next stream byte
        // taken for a ping (the order starts afresh after a time-out) and lost
        // at 4 s; the one after that is out when the duration ends and lost in
        // the stop.
        {"a byte stream after ping 3",
         {.streamAfter = 3, .stream = "\xee"},
         {"--duration", "6s", "--timeout", "2s"},
         1,
         "5 pings, 2 reports, 3 lost",
         6 + 3},
        // Which stream bytes pass for pings depends on where the stream is at
        // each time-out, so only the reports are exact here.
        {"a report line that never ends",
         {.streamAfter = 3, .stream = "3;0.0009386662"},
         {"--count", "10", "--timeout", "0.5s"},
         1,
         " pings, 2 reports, ",
         10 * 0.5 + 1.5},
        {"an instrument that ignores \"S\"",
         {.ignoreStop = true},
         {"--duration", "2s", "--timeout", "1s"},
         0,
         " 0 lost",
         2 + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeInstrument fake(c.faults);
        fake.start();
        std::vector<std::string> args{fake.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto started = Clock::now();
        const ProgramRun r = runLinkping(args, 0, "");
        const double took = std::chrono::duration<double>(Clock::now() - started).count();
        ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
        EXPECT_EQ(WEXITSTATUS(r.status), c.status) << r.out;
        EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
        EXPECT_LT(took, c.seconds + 15) << r.out;
    }
}

TEST(Deadlines, OneSignalEndsTheRunWhenTheInstrumentIgnoresS) {
    test::FakeInstrument fake({.ignoreStop = true});
    fake.start();
    const ProgramRun r = runLinkping({fake.path()}, SIGINT, "seq=20 ");
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
    EXPECT_NE(r.out.find("linkping statistics"), std::string::npos) << r.out;
}

TEST(Program, BadOptionsGetOneShortLineAndStatus2) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"/dev/null", "--count", "0"},
             {"/dev/null", "--timeout", "5ms"},
             {"/dev/null", "--timeout", "10000000000s"},
             {"/dev/null", "--duration", "1e10s"},
             {"/dev/null", "--duration", "5"},
             {"/dev/null", "--delay", "2h"},
             {"/dev/null", "--max-loss", "101"},
             {"/nonexistent/tty"},
         }) {
        SCOPED_TRACE(args.back());
        const ProgramRun r = runLinkping(args, 0, "");
        ASSERT_TRUE(WIFEXITED(r.status));
        EXPECT_EQ(WEXITSTATUS(r.status), 2);
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_LT(r.out.size(), 160u) << r.out;
    }
    // A duration beyond every bound is out of range, not of an unknown unit.
    EXPECT_EQ(runLinkping({"/dev/null", "--duration", "1e10s"}, 0, "").out,
              "linkping: --duration 1e10s: must be at most 720h\n");
}

}  // namespace
}  // namespace linkping
