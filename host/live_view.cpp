// LiveView: the status line thread and the lock around every output.
#include "live_view.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "console.h"

namespace linkping {
namespace {

std::size_t terminalWidth(std::FILE* f) {
    winsize ws{};
    if (ioctl(fileno(f), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
        return ws.ws_col;
    }
    return 80;
}

bool sameFile(std::FILE* a, std::FILE* b) {
    struct stat sa {
    }, sb{};
    return fstat(fileno(a), &sa) == 0 && fstat(fileno(b), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino && sa.st_rdev == sb.st_rdev;
}

std::string msText(double ticks) {
    return fmt::format("{:.3f}", ticksToMs(ticks));
}

}  // namespace

std::string formatStatusLine(const LiveFigures& f, std::size_t width) {
    const WindowFigures& r = f.run;
    // Fields in the order shown, each with its rank: when the line is too
    // wide, the highest rank goes first (the line must never wrap, or the
    // carriage return would rewrite only its last part).
    struct Field {
        std::string text;
        int rank;
    };
    std::vector<Field> fields{
        {fmt::format("{} report{}", r.count(), r.count() == 1 ? "" : "s"), 0}};
    if (r.count() > 0) {
        auto ms = [](double ticks) { return msText(ticks); };
        fields.push_back({"  last " + ms(static_cast<double>(r.last())), 0});
        fields.push_back({" min " + ms(static_cast<double>(r.min())), 6});
        fields.push_back({" mean " + ms(r.meanTicks()), 5});
        fields.push_back({" max " + ms(static_cast<double>(r.max())), 4});
        fields.push_back({" p99 " + ms(static_cast<double>(r.percentile(0.99))) + " ms", 0});
    }
    fields.push_back(
        {"  losses " + (r.lossCount() == 0 ? std::string("0") : lossText(r.losses())), 0});
    if (r.lossCount() > 0) {
        const std::uint64_t lost = pingsLost(r.losses());
        fields.push_back({fmt::format(" ({}%)", percentText(lost, r.count() + lost)), 3});
    }
    if (f.gapSeconds) {
        fields.push_back({fmt::format("  LINK GONE {:.0f} s", *f.gapSeconds), 0});
    } else {
        fields.push_back({fmt::format("  {:.1f}/s", f.rate), 1});
        fields.push_back({fmt::format(" of {:.1f}", kReportRateLimit), 7});
    }
    if (f.gaps > 0) {
        fields.push_back({fmt::format("  gaps {}", f.gaps), 2});
    }
    auto join = [&] {
        std::string line;
        for (const auto& field : fields) {
            line += field.text;
        }
        return line;
    };
    std::string line = join();
    // The last column would wrap on some terminals: keep it free.
    for (int rank = 7; width > 0 && line.size() >= width && rank > 0; --rank) {
        std::erase_if(fields, [&](const Field& field) { return field.rank == rank; });
        line = join();
    }
    if (width > 0 && line.size() >= width) {
        line.resize(width - 1);
    }
    return line;
}

LiveView::LiveView(std::FILE* out, std::FILE* err, Options options, TimePoint start)
    : out_(out), err_(err), options_(options), start_(start) {
    sameTerminal_ = isatty(fileno(out_)) && isatty(fileno(err_)) && sameFile(out_, err_);
    if (options_.interval) {
        intervals_.emplace(*options_.interval, start_);
    }
}

LiveView::~LiveView() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void LiveView::begin() {
    std::lock_guard lock(mutex_);
    rate_.resumed();
    if (drawing_ || finished_) {
        return;
    }
    drawing_ = true;
    if (options_.mode != LiveMode::Status && !intervals_) {
        return;  // nothing to do between events
    }
    // The thread must not take Ctrl-C: the run loop reads it from a signalfd,
    // which only works while every thread has it blocked.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    thread_ = std::thread([this] { drawLoop(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void LiveView::drawLoop() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        try {
            if (intervals_ && intervals_->advance(std::chrono::system_clock::now()) > 0) {
                printIntervals();
            }
        } catch (const std::exception& e) {
            // A sink that fails here (the CSV's disk full) has no caller to
            // throw to: keep the first failure for the end of the run.
            if (failure_.empty()) {
                failure_ = e.what();
            }
            onInterval = nullptr;
        }
        if (options_.mode == LiveMode::Status && drawing_) {
            drawStatus();
        }
        wake_.wait_for(lock, options_.refresh);
    }
}

std::string LiveView::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

void LiveView::drawStatus() {
    figures_.rate = rate_.at(Steady::now());
    if (gapFrom_) {
        figures_.gapSeconds =
            std::chrono::duration<double>(std::chrono::system_clock::now() - *gapFrom_).count();
    } else {
        figures_.gapSeconds.reset();
    }
    fmt::print(out_, "\r{}\x1b[K", formatStatusLine(figures_, terminalWidth(out_)));
    std::fflush(out_);
    statusShown_ = true;
}

void LiveView::clearStatus() {
    if (statusShown_) {
        fmt::print(out_, "\r\x1b[K");
        std::fflush(out_);
        statusShown_ = false;
    }
}

void LiveView::printLine(std::FILE* f, const std::string& text) {
    if (f == out_ || sameTerminal_) {
        clearStatus();
    }
    fmt::print(f, "{}\n", text);
    std::fflush(f);
}

void LiveView::printIntervals() {
    for (const auto& r : intervals_->takeNew()) {
        if (onInterval) {
            onInterval(r);
        }
        if (options_.mode != LiveMode::Quiet) {
            printLine(out_, formatIntervalLine(r));
        }
    }
}

void LiveView::report(const Measurement& m) {
    std::lock_guard lock(mutex_);
    if (intervals_) {
        intervals_->addReport(m.hostTime, m.ticks);
        printIntervals();
    }
    figures_.run.addReport(m.ticks);
    const auto now = Steady::now();
    rate_.add(now);
    rate_.at(now);  // keeps the window short in every mode
    if (onReport) {
        onReport(m);
    }
    if (options_.mode == LiveMode::Lines) {
        printLine(out_, formatLiveLine(m));
    }
}

void LiveView::loss(const Loss& l) {
    std::lock_guard lock(mutex_);
    const std::string kind = lossName(l.kind);
    if (intervals_) {
        intervals_->addLoss(l.hostTime, kind);
        printIntervals();
    }
    figures_.run.addLoss(kind);
    if (onLoss) {
        onLoss(l);
    }
    if (options_.mode == LiveMode::Lines) {
        printLine(out_, formatLossLine(l));
    }
}

void LiveView::notice(const std::string& text) {
    std::lock_guard lock(mutex_);
    printLine(err_, text);
}

void LiveView::stopping() {
    std::lock_guard lock(mutex_);
    rate_.stopped(Steady::now());
}

void LiveView::gapBegan(TimePoint at) {
    std::lock_guard lock(mutex_);
    if (!gapFrom_) {
        gapFrom_ = at;
        ++figures_.gaps;
    }
}

void LiveView::gapEnded(TimePoint at) {
    std::lock_guard lock(mutex_);
    if (gapFrom_ && onGap) {
        onGap(*gapFrom_, std::chrono::duration<double>(at - *gapFrom_).count());
    }
    gapFrom_.reset();
}

void LiveView::finish(TimePoint end) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) {
            return;
        }
        finished_ = true;
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard lock(mutex_);
    clearStatus();
    if (intervals_) {
        intervals_->finish(end);
        try {
            printIntervals();
        } catch (const std::exception& e) {
            if (failure_.empty()) {
                failure_ = e.what();
            }
        }
    }
}

std::vector<IntervalRecord> LiveView::intervals() const {
    std::lock_guard lock(mutex_);
    return intervals_ ? intervals_->closed() : std::vector<IntervalRecord>{};
}

}  // namespace linkping
