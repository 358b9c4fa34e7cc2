// The board check: the measurements, their expected ranges and the causes of a fail.
#include "board_check.h"

#include <fmt/format.h>
#include <cmath>
#include <cstdio>

#include "check_signals.h"
#include "custom_rate.h"
#include "live_view.h"
#include "protocol/link.h"
#include "serial_port.h"
#include "session.h"

namespace linkping {
namespace {

constexpr double kTolerance = 0.025;  // the DCO's after calibration
// The emulated board's first ping at zero turnaround, and its spread over the
// chip's documented corners (tools/corner_timing.sh prints both).
constexpr double kFirstPingTicks = 98;
constexpr double kFirstPingLeast = 96, kFirstPingMost = 103;
// What the host and its adapter may add to the first ping, a single round
// trip: a host that is busy for a moment stays within, an adapter or host
// that holds bytes for longer does not. The report rate, an average, takes a
// tighter allowance per report: an adapter whose latency timer is at the
// common default of 16 ms fails there.
constexpr double kFirstPingAllowance = 20e-3;
// A report takes 18 character times of the line (kReportRateLimit); the host
// may add this much on average.
constexpr double kReportAllowance = 5e-3;

double ticksToMs(double ticks) {
    return ticks * protocol::kTickSeconds * 1e3;
}

CheckLine echoLine(const CheckFigures& f) {
    CheckLine l{"echo", f.echo ? "\"B\"" : "none", "\"B\" at 24000 bit/s", f.echo, {}};
    if (!f.echo) {
        l.cause = f.rate.found ? "the instrument runs at another rate (see the rate)"
                               : rateSuggestion(f.rate);
    }
    return l;
}

CheckLine rateLine(const CheckFigures& f) {
    const double nominal = protocol::kBitRate;
    CheckLine l{"rate", "", "", rateWithinTolerance(f.rate), {}};
    l.expected = fmt::format("{:.0f} to {:.0f} bit/s (emulated board: {:.0f})",
                             nominal * (1 - kTolerance), nominal * (1 + kTolerance), nominal);
    l.measured = f.rate.found ? fmt::format("{:.0f} bit/s ({:+.2f} %, {:+.0f} ppm)", f.rate.centre,
                                            f.rate.errorPercent(), f.rate.errorPercent() * 1e4)
                              : "no echo at any rate";
    if (!l.pass) {
        l.cause = rateSuggestion(f.rate);
    }
    return l;
}

std::string notRun(const CheckFigures& f) {
    if (!f.echo) {
        return "not run: no echo at 24000 bit/s";
    }
    return f.pingError.empty() ? "not measured: no report" : f.pingError;
}

CheckLine firstPingLine(const CheckFigures& f) {
    const double least = std::floor(kFirstPingLeast * (1 - kTolerance));
    const double most =
        std::ceil(kFirstPingMost * (1 + kTolerance) + kFirstPingAllowance / protocol::kTickSeconds);
    CheckLine l{"first ping", "", "", false, {}};
    l.expected = fmt::format(
        "{:.0f} to {:.0f} ticks (emulated board: {:.0f}, {:.0f} to {:.0f} over the chip's corners, "
        "+ up to {:.0f} ms of host and adapter)",
        least, most, kFirstPingTicks, kFirstPingLeast, kFirstPingMost, kFirstPingAllowance * 1e3);
    if (!f.first) {
        l.measured = f.pinged && f.pingError.empty() ? "no ping" : notRun(f);
        if (f.pinged && f.pingError.empty()) {
            l.cause =
                "no ping came after arming: the button S1 was not pressed, or its press did not "
                "reach the instrument (P1.1, its pull-up, the port 1 interrupt)";
        } else {
            l.cause = f.echo ? "the pinging ended before a report" : "no link at 24000 bit/s";
        }
        return l;
    }
    const auto ticks = static_cast<double>(f.first->ticks);
    l.measured = fmt::format("{:.0f} ticks ({:.3f} ms)", ticks, ticksToMs(ticks));
    l.pass = ticks >= least && ticks <= most;
    if (ticks < least) {
        l.cause =
            "shorter than the ping and its answer take on the wire: the instrument's tick is "
            "off (its clock), or the timer starts late";
    } else if (ticks > most) {
        l.cause = fmt::format(
            "the host or its adapter took over {:.0f} ms to answer: a USB adapter holds bytes up "
            "to its latency timer (set it to 1 ms), or the host is loaded",
            kFirstPingAllowance * 1e3);
    }
    return l;
}

CheckLine reportRateLine(const CheckFigures& f) {
    const double least = 1.0 / (1.0 / (kReportRateLimit * (1 - kTolerance)) + kReportAllowance);
    const double most = kReportRateLimit * (1 + kTolerance);
    CheckLine l{"report rate", "", "", false, {}};
    l.expected = fmt::format(
        "{:.1f} to {:.1f} /s (the line's limit {:.1f}, + up to {:.0f} ms of host per report)",
        least, most, kReportRateLimit, kReportAllowance * 1e3);
    if (f.reports < 2 || f.reportSeconds <= 0) {
        l.measured = f.first ? std::string("too few reports") : notRun(f);
        l.cause = f.first ? "the pinging stopped after its first report" : "no reports to count";
        return l;
    }
    const double rate = static_cast<double>(f.reports - 1) / f.reportSeconds;
    l.measured = fmt::format("{:.1f} /s", rate);
    l.pass = rate >= least && rate <= most;
    if (rate < least) {
        l.cause =
            "the host answers slowly on average (adapter latency, a loaded host), or losses and "
            "their time-outs held the run up";
    } else if (rate > most) {
        l.cause = "faster than the line carries at 24000 bit/s: the instrument's clock runs fast";
    }
    return l;
}

CheckLine pingingLine(const CheckFigures& f) {
    CheckLine l{
        "pinging", "", "0 lost, no stray bytes (emulated board: none on a clean link)", false, {}};
    if (!f.first) {
        l.measured = notRun(f);
        l.cause = "nothing was measured";
        return l;
    }
    const Totals& t = f.totals;
    l.measured = fmt::format(
        "{} pings, {} lost ({} no report, {} corrupt, {} mismatched), {} "
        "stray",
        t.pings, t.lost(), t.noReport, t.corrupt, t.mismatched, t.stray + t.unasked + t.late);
    l.pass = t.pings > 0 && t.lost() == 0 && t.streamClean() && f.pingError.empty();
    if (!f.pingError.empty()) {
        l.cause = f.pingError;
    } else if (!l.pass) {
        l.cause =
            "bytes lost or garbled on the line: noise, a loose wire or ground, an adapter "
            "dropping bytes, or a rate near the edge of what works";
    }
    return l;
}

class CheckObserver : public SessionObserver {
  public:
    CheckObserver(CheckFigures& f, const CheckOptions& o) : f_(f), o_(o) {}
    void armed() override {
        armedAt_ = std::chrono::steady_clock::now();
        fmt::print("armed: press the button S1 on the board to start the pings (within {} s)\n",
                   o_.pressWait.count());
        std::fflush(stdout);
        CheckSignals::alarmIn(static_cast<double>(o_.pressWait.count()));
    }
    void report(const Measurement& m) override {
        if (!f_.first) {
            f_.first = m;
            firstAt_ = std::chrono::steady_clock::now();
            CheckSignals::alarmIn(o_.pinging.count());
            fmt::print("pinging for {:g} s\n", o_.pinging.count());
            std::fflush(stdout);
        }
        ++f_.reports;
        f_.reportSeconds = std::chrono::duration<double>(m.hostTime - f_.first->hostTime).count();
    }
    // A lossy link gives a notice per stray byte: the first few tell enough.
    void notice(const std::string& what) override {
        if (++notices_ <= kNoticesShown) {
            fmt::print("  {}\n", what);
        } else if (notices_ == kNoticesShown + 1) {
            fmt::print("  (more notices not shown; the pinging line counts what went wrong)\n");
        }
    }

    // Why the run ended before its time, if it did: the alarm ends it on time,
    // a signal from outside (Ctrl-C) sooner.
    std::string cutShort() const {
        using Secs = std::chrono::duration<double>;
        const auto now = std::chrono::steady_clock::now();
        const Secs margin(0.1);
        if (f_.first && Secs(now - *firstAt_) + margin < o_.pinging) {
            return fmt::format("interrupted after {:.1f} s of pinging",
                               Secs(now - *firstAt_).count());
        }
        if (!f_.first && armedAt_ && Secs(now - *armedAt_) + margin < o_.pressWait) {
            return "interrupted before the first ping";
        }
        return {};
    }

  private:
    static constexpr unsigned kNoticesShown = 8;
    CheckFigures& f_;
    const CheckOptions& o_;
    unsigned notices_ = 0;
    std::optional<std::chrono::steady_clock::time_point> armedAt_, firstAt_;
};

// The echo at the port's present rate: up to three tries a second apart.
bool echoAtNominal(SerialPort& port) {
    const EchoTrial trial = portEchoTrial(port, std::chrono::milliseconds(1000));
    for (int k = 0; k < 3; ++k) {
        if (trial(protocol::kBitRate)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<CheckLine> judgeCheck(const CheckFigures& f) {
    return {echoLine(f), rateLine(f), firstPingLine(f), reportRateLine(f), pingingLine(f)};
}

std::string formatCheck(const std::vector<CheckLine>& lines) {
    std::string s;
    bool all = true;
    for (const CheckLine& l : lines) {
        s += fmt::format("{:<12} {:<4}  {}\n", l.name, l.pass ? "pass" : "FAIL", l.measured);
        s += fmt::format("{:<18} expected {}\n", "", l.expected);
        if (!l.pass) {
            s += fmt::format("{:<18} likely cause: {}\n", "", l.cause);
        }
        all = all && l.pass;
    }
    s += all ? "board check passed\n" : "board check FAILED\n";
    return s;
}

int runBoardCheck(const std::string& device, const CheckOptions& options) {
    CheckFigures f;
    try {
        CheckSignals stop;
        std::string notice;
        SerialPort port(device, notice);
        if (!notice.empty()) {
            throw LinkError(fmt::format(
                "{}: the check needs custom rates through termios2, which the driver refuses",
                device));
        }
        fmt::print(
            "CHECK {}: the echo, the rate, then {:g} s of pinging; press the button S1 "
            "on the board when asked\n",
            device, options.pinging.count());
        std::fflush(stdout);
        f.echo = echoAtNominal(port);
        f.rate =
            findRateWindow(stoppable(portEchoTrial(port, std::chrono::milliseconds(250)), stop));
        setCustomRate(port, protocol::kBitRate);
        if (f.echo) {
            f.pinged = true;
            CheckObserver observer(f, options);
            SessionOptions so;
            Session session(port, so, observer, stop.fd());
            try {
                session.run();
                f.pingError = observer.cutShort();
            } catch (const LinkError& e) {
                f.pingError = e.what();
            }
            CheckSignals::alarmIn(0);
            f.totals = session.record().totals;
        }
    } catch (const LinkError& e) {
        fmt::print(stderr, "linkping: {}\n", e.what());
        return 2;
    }
    const auto lines = judgeCheck(f);
    fmt::print("{}", formatCheck(lines));
    for (const CheckLine& l : lines) {
        if (!l.pass) {
            return 1;
        }
    }
    return 0;
}

}  // namespace linkping
