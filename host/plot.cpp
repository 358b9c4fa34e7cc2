// Plot output through gnuplot.
#include "plot.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "protocol/report.h"

extern char** environ;

namespace linkping {
namespace {

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

  private:
    int fd_;
};

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(fmt::format("plot: {}", what));
}

double ms(std::uint64_t ticks) {
    return protocol::millisecondsOf(ticks);
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool plotFormatFor(const std::string& path, PlotFormat& format) {
    auto endsWith = [&](const char* ext) {
        const std::size_t n = std::strlen(ext);
        if (path.size() <= n) {
            return false;
        }
        std::string tail = path.substr(path.size() - n);
        for (char& c : tail) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return tail == ext;
    };
    if (endsWith(".svg")) {
        format = PlotFormat::Svg;
        return true;
    }
    if (endsWith(".png")) {
        format = PlotFormat::Png;
        return true;
    }
    return false;
}

namespace {

// Text for the inside of a gnuplot double-quoted string: backslashes and
// quotes escaped, control characters (line breaks) and backquotes (gnuplot
// runs `...` in double quotes as a shell command) replaced, so that no
// device name can end the string or run anything.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == '`') {
            out += '?';
        } else {
            out += c;
        }
    }
    return out;
}

struct TimeUnit {
    double seconds;
    const char* name;
};

TimeUnit unitFor(double spanSeconds) {
    if (spanSeconds <= 180) {
        return {1, "s"};
    }
    if (spanSeconds <= 3 * 3600) {
        return {60, "min"};
    }
    return {3600, "h"};
}

std::string durationText(double seconds) {
    if (seconds < 1) {
        return fmt::format("{:.3g} ms", seconds * 1e3);
    }
    const TimeUnit u = unitFor(seconds);
    return fmt::format("{:.{}f} {}", seconds / u.seconds, u.seconds == 1 ? 1 : 2, u.name);
}

// 1/(1 - p) at p = index / n: where the sample at `index` of `n` sorted ones
// takes over. Nearest rank gives sample i for p in (i/n, (i+1)/n], so each
// value holds from its first index's place to the place after its last.
double tailAxis(std::uint64_t index, std::uint64_t n) {
    return static_cast<double>(n) / static_cast<double>(n - index);
}

// A 1-2-5 number of ticks that gives at most `maxBins` bins over `range`.
std::uint64_t binWidth(std::uint64_t range, std::uint64_t maxBins) {
    for (std::uint64_t decade = 1;; decade *= 10) {
        for (std::uint64_t step : {1, 2, 5}) {
            if (range <= step * decade * maxBins) {
                return step * decade;
            }
        }
    }
}

void timePanel(std::string& s, const TimeTrace& trace, const LossMarks& losses,
               const std::vector<std::pair<double, double>>& gaps, double end, double unit,
               const char* unitName, double p99) {
    s += fmt::format("set title 'round trip over time'\nset xlabel 'time since start ({})'\n",
                     unitName);
    // The axis ends where the run did, not at the next round tick.
    s += fmt::format("set xrange [0:{:.6f}]\n", end / unit);
    // Where the link was gone: a shaded band, behind the data.
    int n = 0;
    for (const auto& [from, to] : gaps) {
        ++n;
        s += fmt::format(
            "set object {} rect from {:.6f}, graph 0 to {:.6f}, graph 1 behind fillcolor rgb "
            "'#f4c7c3' fillstyle solid 1.0 noborder\n",
            n, from / unit, to / unit);
        s += fmt::format("set label {} 'link gone' at {:.6f}, graph 0.96 textcolor rgb '#a03030'\n",
                         n, from / unit);
    }
    s += "set ylabel 'round trip (ms)'\nset key top right opaque\n";
    std::string overlays = fmt::format(
        "{:.3f} with lines dashtype 2 linecolor rgb '#c03030' title 'p99 {:.3f} ms'", p99, p99);
    // Each loss a mark at the foot of the panel (on a second axis from 0 to 1
    // that shows no tics); past kPlotPointLimit losses one per stretch of time
    // that holds any.
    if (losses.count() > 0) {
        s += "set y2range [0:1]\nunset y2tics\n$losses << EOD\n";
        for (double t : losses.marks()) {
            s += fmt::format("{:.6f}\n", t / unit);
        }
        s += "EOD\n";
        overlays += fmt::format(
            ", $losses using 1:(0.025) axes x1y2 with points pointtype 9 pointsize 1.2 "
            "linecolor rgb '#d01c1c' title '{} lost'",
            losses.count());
    }
    if (!trace.sliced()) {
        s += "$time << EOD\n";
        for (const auto& [t, ticks] : trace.points()) {
            s += fmt::format("{:.6f} {:.3f}\n", t / unit, ms(ticks));
        }
        s += "EOD\n";
        s += fmt::format(
            "plot $time using 1:2 with points pointtype 7 pointsize {} linecolor rgb '#1f4e9c' "
            "title 'report', {}\n",
            trace.count() > 2000 ? 0.4 : 0.8, overlays);
        return;
    }
    // Slices of time, each drawn as its range and median; an empty slice
    // breaks the band.
    constexpr std::size_t kSlices = 1000;
    const double width = std::max(trace.last() - trace.first(), 1e-6) / kSlices;
    s += "$slices << EOD\n";
    for (const auto& slice : trace.slices(kSlices)) {
        if (!slice) {
            s += "\n";
            continue;
        }
        s += fmt::format("{:.6f} {:.3f} {:.3f} {:.3f}\n", slice->mid / unit, ms(slice->min),
                         ms(slice->median), ms(slice->max));
    }
    s += "EOD\n";
    s += fmt::format(
        "plot $slices using 1:2:4 with filledcurves fillcolor rgb '#a6c8e8' title 'min to max "
        "per {}', '' using 1:3 with lines linecolor rgb '#1f4e9c' title 'median', {}\n",
        durationText(width), overlays);
}

void histogramPanel(std::string& s, const RoundTrips::Counts& byTicks) {
    const std::uint64_t lo = byTicks.begin()->first, hi = byTicks.rbegin()->first;
    const std::uint64_t w = binWidth(hi - lo + 1, 250);
    s += "$bins << EOD\n";
    for (auto it = byTicks.begin(); it != byTicks.end();) {
        const std::uint64_t from = it->first / w * w;
        std::uint64_t count = 0;
        for (; it != byTicks.end() && it->first < from + w; ++it) {
            count += it->second;
        }
        s += fmt::format("{:.4f} {}\n", ms(from) + ms(w) / 2, count);
    }
    s += "EOD\n";
    s += fmt::format("set title 'histogram, bins of {} tick{} ({:.2f} us)'\n", w, w == 1 ? "" : "s",
                     ms(w) * 1e3);
    s += "set xlabel 'round trip (ms)'\nset ylabel 'reports'\nset logscale y\n";
    s += "set yrange [0.5:*]\nset style fill solid 0.7 noborder\n";
    const double low = ms(lo / w * w), high = ms(hi / w * w + w);
    const double margin = std::max((high - low) * 0.03, ms(w));
    s += fmt::format("set boxwidth {:.4f} absolute\nset xrange [{:.4f}:{:.4f}]\n", ms(w),
                     low - margin, high + margin);
    s += "plot $bins using 1:2 with boxes linecolor rgb '#1f4e9c' notitle\n";
    s += "unset logscale y\nset yrange [*:*]\nset xrange [*:*]\n";
}

void percentilePanel(std::string& s, const RoundTrips& rtts) {
    const std::uint64_t n = rtts.count();
    // Each distinct value as a level, and a rise to the next where it ends;
    // the maximum's level, open to the right, is cut at n (p = 1 - 1/n).
    s += "$tail << EOD\n";
    std::uint64_t i = 0;
    for (const auto& [ticks, count] : rtts.byTicks()) {
        const std::uint64_t next = i + count;
        const double to = next < n ? tailAxis(next, n) : static_cast<double>(n);
        s +=
            fmt::format("{:.6g} {:.3f}\n{:.6g} {:.3f}\n", tailAxis(i, n), ms(ticks), to, ms(ticks));
        i = next;
    }
    // Labels go where a rising curve leaves room and clear of each other:
    // above and to the right of p50 (the curve is flat after it), below and
    // to the right of p99 (the curve is higher there; p50's label is above),
    // above and to the left of p99.9 (the curve is lower there).
    std::string median, p99, marks;
    struct Mark {
        const char* name;
        double p;
    };
    for (const Mark m : {Mark{"p50", 0.5}, Mark{"p99", 0.99}, Mark{"p99.9", 0.999}}) {
        // A percentile needs enough samples beyond it to differ from the maximum.
        if (1.0 / (1.0 - m.p) < static_cast<double>(n)) {
            const std::uint64_t at = rtts.percentile(m.p);
            (m.p == 0.5    ? median
             : m.p == 0.99 ? p99
                           : marks) += fmt::format("{:.6g} {:.3f} \"{} {:.3f} ms\"\n",
                                                   1.0 / (1.0 - m.p), ms(at), m.name, ms(at));
        }
    }
    s += "EOD\n$p50 << EOD\n" + median;
    s += "EOD\n$p99 << EOD\n" + p99;
    s += "EOD\n$marks << EOD\n" + marks;
    // The maximum sits at the right end: its label goes to its left.
    s += fmt::format("EOD\n$max << EOD\n{} {:.3f} \"max {:.3f} ms\"\nEOD\n", n, ms(rtts.max()),
                     ms(rtts.max()));

    // Ticks at 0, 50, 90, 99, 99.9, ... percent up to the decade past the
    // largest sample, so that the maximum (at n) never sits on the border.
    struct Tic {
        std::string label;
        double at;
    };
    std::vector<Tic> tics{{"0", 1}, {"50", 2}};
    double top = 10;
    for (int nines = 1; top / 10 <= static_cast<double>(n) || nines == 1; ++nines, top *= 10) {
        tics.push_back(
            {nines == 1 ? "90" : "99" + (nines > 2 ? "." + std::string(nines - 2, '9') : ""), top});
    }
    // Labels are bare numbers (the axis title gives the unit), and one that
    // would come within a few pixels of the one before keeps its tick without
    // its text: 0 and 50 lie a third of a decade apart, and the decades
    // narrow as the run grows. The panel's axis is about 500 pixels long, a
    // digit about 7 wide, a point half that.
    constexpr double kAxisPixels = 500, kDigitPixels = 7, kGapPixels = 6;
    const double decades = std::log10(top / 10);
    double shownTo = -1e9;
    std::string ticText;
    for (const Tic& t : tics) {
        const double centre = kAxisPixels * std::log10(t.at) / decades;
        const auto points = static_cast<double>(std::count(t.label.begin(), t.label.end(), '.'));
        const double half = kDigitPixels * (static_cast<double>(t.label.size()) - points / 2) / 2;
        const bool shown = centre - half >= shownTo + kGapPixels;
        if (shown) {
            shownTo = centre + half;
        }
        ticText +=
            fmt::format("{}'{}' {:.0f}", ticText.empty() ? "" : ", ", shown ? t.label : "", t.at);
    }
    s += "set title 'percentiles (axis 1/(1 - p))'\nset xlabel 'percentile (%)'\n";
    s += "set ylabel 'round trip (ms)'\nset logscale x\nset key top left\n";
    s += fmt::format("set xtics ({})\nset xrange [1:{:.0f}]\n", ticText, top / 10);
    s += "set yrange [0:*]\nset offsets 0, 0, graph 0.08, 0\n";
    s += "plot $tail using 1:2 with lines linewidth 2 linecolor rgb '#1f4e9c' notitle, ";
    if (!median.empty()) {
        s += "$p50 using 1:2:3 with labels left offset 0.8,0.9 point pointtype 7 pointsize 1 "
             "linecolor rgb '#c03030' notitle, ";
    }
    if (!p99.empty()) {
        s += "$p99 using 1:2:3 with labels left offset 0.8,-0.9 point pointtype 7 pointsize 1 "
             "linecolor rgb '#c03030' notitle, ";
    }
    if (!marks.empty()) {
        s += "$marks using 1:2:3 with labels right offset -0.8,0.9 point pointtype 7 pointsize 1 "
             "linecolor rgb '#c03030' notitle, ";
    }
    s += "$max using 1:2:3 with labels right offset -0.8,0 point pointtype 7 pointsize 1 "
         "linecolor rgb '#c03030' notitle\n";
}

}  // namespace

std::string plotScript(const PlotInput& in, PlotFormat format) {
    const RoundTrips& rtts = in.data.roundTrips;
    const TimeTrace& trace = in.data.trace;
    double span = trace.count() == 0 ? 0 : trace.last();
    for (const auto& gap : in.gaps) {
        span = std::max(span, gap.second);
    }
    for (double t : in.data.losses.marks()) {
        span = std::max(span, t);
    }
    span = std::max({span, in.endSeconds, 1e-3});
    const TimeUnit unit = unitFor(span);

    std::string s =
        format == PlotFormat::Svg
            ? "set terminal svg size 1200,900 dynamic noenhanced font 'sans,11' background rgb "
              "'white'\n"
            : "set terminal pngcairo size 1200,900 noenhanced font 'sans,10' background rgb "
              "'white'\n";
    s += "set output\n";  // standard output
    if (rtts.empty()) {
        return s;
    }
    const double p99 = ms(rtts.percentile(0.99));
    const std::string heading =
        fmt::format("linkping {} on {}: {} round trips over {}, started {} UTC", in.info.version,
                    in.info.device, rtts.count(), durationText(span),
                    utcTimestamp(in.info.start).substr(0, 19));
    const std::string figures =
        fmt::format("min {:.3f}   mean {:.3f}   p99 {:.3f}   max {:.3f} ms", ms(rtts.min()),
                    rtts.meanTicks() * protocol::kTickSeconds * 1e3, p99, ms(rtts.max()));
    s += "set multiplot title \"" + escaped(heading) + "\\n" + escaped(figures) + "\"\n";
    s += "set grid\n";
    s += "set origin 0,0.47\nset size 1,0.46\n";
    timePanel(s, trace, in.data.losses, in.gaps, span, unit.seconds, unit.name, p99);
    s += "unset object\nunset label\nset xrange [*:*]\n";
    s += "set origin 0,0\nset size 0.5,0.47\n";
    histogramPanel(s, rtts.byTicks());
    s += "set origin 0.5,0\nset size 0.5,0.47\n";
    percentilePanel(s, rtts);
    s += "unset multiplot\n";
    return s;
}

void checkPlotter() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t from = 0; from <= dirs.size();) {
        std::size_t to = dirs.find(':', from);
        if (to == std::string::npos) {
            to = dirs.size();
        }
        const std::string dir = to == from ? "." : dirs.substr(from, to - from);
        struct stat st {};
        const std::string candidate = dir + "/gnuplot";
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return;
        }
        from = to + 1;
    }
    fail("gnuplot not found (install gnuplot-nox)");
}

void writePlot(const std::string& path, const PlotInput& in) {
    PlotFormat format{};
    if (!plotFormatFor(path, format)) {
        fail(fmt::format("{}: use a .svg or .png file name", path));
    }
    OutputFile out(path);
    writePlot(out, in);
}

void writePlot(OutputFile& file, const PlotInput& in) {
    const std::string& path = file.path();
    PlotFormat format{};
    if (!plotFormatFor(path, format)) {
        fail(fmt::format("{}: use a .svg or .png file name", path));
    }
    if (in.data.roundTrips.empty()) {
        fail("no round trips to draw");
    }
    const std::string script = plotScript(in, format);
    const int outFd = file.start();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        fail(std::strerror(errno));
    }
    Fd readEnd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, readEnd.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    char arg0[] = "gnuplot";
    char* argv[] = {arg0, nullptr};
    // gnuplot starts as any program should: nothing blocked (we block the stop
    // signals for our signalfd), every signal at its default.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "gnuplot", &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        fail(rc == ENOENT ? std::string("gnuplot not found (install gnuplot-nox)")
                          : fmt::format("cannot start gnuplot: {}", std::strerror(rc)));
    }
    readEnd.reset();
    // A gnuplot that dies early must not take us with it through SIGPIPE.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    const bool sent = writeAll(writeEnd.get(), script);
    sigaction(SIGPIPE, &previous, nullptr);
    writeEnd.reset();

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!sent || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail(fmt::format("gnuplot failed to draw {}", path));
    }
    file.done();
}

}  // namespace linkping
