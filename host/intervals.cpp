// Intervals and their text and JSON forms.
#include "intervals.h"

#include <fmt/format.h>
#include <cmath>

#include "json_export.h"

namespace linkping {
namespace {

using std::chrono::microseconds;

double seconds(microseconds d) {
    return static_cast<double>(d.count()) * 1e-6;
}

// "0:59", "12:00", "1:02:03"; "0:15.2" for a time between whole seconds
// (where the run ended).
std::string clock(double secondsSinceStart) {
    const double tenths = std::round(secondsSinceStart * 10);
    const auto s = static_cast<long long>(tenths / 10);
    const auto tenth = static_cast<long long>(tenths) % 10;
    std::string out = s >= 3600 ? fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60)
                                : fmt::format("{}:{:02}", s / 60, s % 60);
    return tenth == 0 ? out : fmt::format("{}.{}", out, tenth);
}

}  // namespace

Intervals::Intervals(microseconds period, TimePoint start) : period_(period), start_(start) {
    current_.index = 1;
    current_.fromSeconds = 0;
    current_.toSeconds = seconds(period_);
    current_.end = start_ + period_;
}

std::size_t Intervals::advance(TimePoint now) {
    const std::size_t before = closed_.size();
    while (!finished_ && now >= current_.end) {
        close();
        IntervalRecord next;
        next.index = current_.index + 1;
        next.fromSeconds = current_.toSeconds;
        next.end = current_.end + period_;
        next.toSeconds = seconds(period_ * static_cast<long>(next.index));
        current_ = std::move(next);
    }
    if (held_ && now >= held_->first.end + period_ / 10) {
        release();
    }
    return closed_.size() - before;
}

void Intervals::addReport(TimePoint at, std::uint64_t ticks) {
    advance(at);
    open_.addReport(ticks);
}

void Intervals::addLoss(TimePoint at, const std::string& kind) {
    advance(at);
    open_.addLoss(kind);
}

void Intervals::finish(TimePoint end) {
    if (finished_) {
        return;
    }
    advance(end);
    finished_ = true;
    const double at = seconds(std::chrono::duration_cast<microseconds>(end - start_));
    const bool last = at > current_.fromSeconds || open_.count() + open_.lossCount() > 0;
    if (last && held_) {
        // Less than a tenth of an interval since the one before ended (or
        // advance() would have handed it out): the sliver joins it.
        held_->first.toSeconds = std::max(at, current_.fromSeconds);
        held_->first.end = end;
        held_->second.merge(open_);
        open_ = {};
    } else if (last) {
        current_.toSeconds = std::max(at, current_.fromSeconds);
        current_.end = end;
        close();
    }
    if (held_) {
        release();
    }
}

void Intervals::close() {
    if (held_) {
        release();
    }
    held_.emplace(current_, std::move(open_));
    open_ = {};
}

void Intervals::release() {
    held_->first.figures = IntervalFigures(held_->second);
    closed_.push_back(std::move(held_->first));
    held_.reset();
}

std::vector<IntervalRecord> Intervals::takeNew() {
    std::vector<IntervalRecord> fresh(closed_.begin() + static_cast<long>(handedOut_),
                                      closed_.end());
    handedOut_ = closed_.size();
    return fresh;
}

std::string formatIntervalLine(const IntervalRecord& r) {
    const IntervalFigures& f = r.figures;
    std::string out =
        fmt::format("interval {}, {} to {}: {} report{}", r.index, clock(r.fromSeconds),
                    clock(r.toSeconds), f.count(), f.count() == 1 ? "" : "s");
    if (f.count() > 0) {
        out += fmt::format(", min {:.3f} mean {:.3f} max {:.3f} p99 {:.3f} ms",
                           ticksToMs(static_cast<double>(f.min())), ticksToMs(f.meanTicks()),
                           ticksToMs(static_cast<double>(f.max())),
                           ticksToMs(static_cast<double>(f.p99())));
    }
    return out + ", losses " + lossText(f.losses(), f.count());
}

nlohmann::json intervalJson(const IntervalRecord& r) {
    const IntervalFigures& f = r.figures;
    nlohmann::json j{{"index", r.index},
                     {"from_seconds", jsonFixed(r.fromSeconds, 6)},
                     {"to_seconds", jsonFixed(r.toSeconds, 6)},
                     {"reports", f.count()},
                     {"losses", f.losses()},
                     {"loss_percent", jsonPercent(f.lost(), f.count() + f.lost())}};
    if (f.count() > 0) {
        auto us = [](double ticks) { return jsonMicroseconds(ticksToMs(ticks) * 1e-3); };
        j["rtt_us"] = {{"min", us(static_cast<double>(f.min()))},
                       {"mean", us(f.meanTicks())},
                       {"max", us(static_cast<double>(f.max()))},
                       {"p99", us(static_cast<double>(f.p99()))}};
    } else {
        j["rtt_us"] = nullptr;
    }
    return j;
}

}  // namespace linkping
