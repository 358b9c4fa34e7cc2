// TimeTrace: points, then buckets that double in width.
#include "plot_data.h"

#include <algorithm>
#include <cmath>

namespace linkping {

void TimeTrace::add(double seconds, std::uint64_t ticks) {
    if (count_ == 0) {
        first_ = last_ = seconds;
    }
    last_ = std::max(last_, seconds);
    ++count_;
    if (!sliced()) {
        points_.emplace_back(seconds, ticks);
        return;
    }
    if (buckets_.empty()) {
        toBuckets();
    }
    bucket(seconds, ticks);
}

void TimeTrace::toBuckets() {
    // Half the buckets for the run so far: room to grow before the first merge.
    width_ = std::max(last_ - first_, 1e-6) / static_cast<double>(kBuckets / 2);
    buckets_.assign(kBuckets, {});
    for (const auto& [t, ticks] : points_) {
        bucket(t, ticks);
    }
    points_.clear();
    points_.shrink_to_fit();
}

void TimeTrace::bucket(double seconds, std::uint64_t ticks) {
    // A clock stepped back puts a report in the first bucket.
    const double offset = std::max(seconds - first_, 0.0);
    while (offset >= width_ * static_cast<double>(kBuckets)) {
        for (std::size_t i = 0; i < kBuckets / 2; ++i) {
            Counts merged = std::move(buckets_[2 * i]);
            for (const auto& [t, n] : buckets_[2 * i + 1]) {
                addTo(merged, t, n);
                cap(merged);
            }
            buckets_[i] = std::move(merged);
        }
        for (std::size_t i = kBuckets / 2; i < kBuckets; ++i) {
            buckets_[i] = {};
        }
        width_ *= 2;
    }
    const auto i = std::min(kBuckets - 1, static_cast<std::size_t>(offset / width_));
    addTo(buckets_[i], ticks, 1);
    cap(buckets_[i]);
}

void TimeTrace::cap(Counts& c) {
    if (c.size() <= kValuesPerBucket) {
        return;
    }
    std::size_t at = 0;
    for (std::size_t i = 1; i + 1 < c.size(); ++i) {
        if (c[i].second + c[i + 1].second < c[at].second + c[at + 1].second) {
            at = i;
        }
    }
    auto& keep = c[at];
    const auto& gone = c[at + 1];
    const bool keepLower = at == 0 || (at + 2 != c.size() && keep.second >= gone.second);
    keep = {keepLower ? keep.first : gone.first, keep.second + gone.second};
    c.erase(c.begin() + static_cast<std::ptrdiff_t>(at + 1));
}

void TimeTrace::addTo(Counts& c, std::uint64_t ticks, std::uint64_t n) {
    const auto at = std::lower_bound(c.begin(), c.end(), ticks,
                                     [](const auto& e, std::uint64_t t) { return e.first < t; });
    if (at != c.end() && at->first == ticks) {
        at->second += n;
    } else {
        c.insert(at, {ticks, n});
    }
}

std::vector<std::optional<TimeTrace::Slice>> TimeTrace::slices(std::size_t n) const {
    std::vector<std::optional<Slice>> out(n);
    if (count_ == 0 || n == 0) {
        return out;
    }
    const double width = std::max(last_ - first_, 1e-6) / static_cast<double>(n);
    std::vector<Counts> merged(n);
    auto sliceOf = [&](double t) {
        return std::min(n - 1, static_cast<std::size_t>(std::max(t - first_, 0.0) / width));
    };
    if (!sliced()) {
        for (const auto& [t, ticks] : points_) {
            addTo(merged[sliceOf(t)], ticks, 1);
        }
    } else {
        for (std::size_t i = 0; i < buckets_.size(); ++i) {
            Counts& into = merged[sliceOf(first_ + width_ * (static_cast<double>(i) + 0.5))];
            for (const auto& [t, k] : buckets_[i]) {
                addTo(into, t, k);
            }
        }
    }
    for (std::size_t k = 0; k < n; ++k) {
        const Counts& c = merged[k];
        if (c.empty()) {
            continue;
        }
        std::uint64_t total = 0;
        for (const auto& e : c) {
            total += e.second;
        }
        // The element at index total / 2 of the slice's sorted readings.
        std::uint64_t seen = 0, median = c.back().first;
        for (const auto& [t, m] : c) {
            seen += m;
            if (seen > total / 2) {
                median = t;
                break;
            }
        }
        out[k] = Slice{first_ + width * (static_cast<double>(k) + 0.5), c.front().first, median,
                       c.back().first};
    }
    return out;
}

std::size_t TimeTrace::entries() const {
    std::size_t n = points_.size();
    for (const auto& b : buckets_) {
        n += b.size();
    }
    return n;
}

void LossMarks::add(double seconds) {
    seconds = std::max(seconds, 0.0);  // a clock stepped back: at the start
    ++count_;
    if (buckets_.empty() && times_.size() < kPlotPointLimit) {
        times_.push_back(seconds);
        return;
    }
    if (buckets_.empty()) {
        double last = seconds;
        for (double t : times_) {
            last = std::max(last, t);
        }
        width_ = std::max(last, 1e-6) / static_cast<double>(kBuckets / 2);
        buckets_.assign(kBuckets, 0);
        for (double t : times_) {
            bucket(t, 1);
        }
        times_.clear();
        times_.shrink_to_fit();
    }
    bucket(seconds, 1);
}

void LossMarks::bucket(double seconds, std::uint64_t n) {
    while (seconds >= width_ * static_cast<double>(kBuckets)) {
        for (std::size_t i = 0; i < kBuckets / 2; ++i) {
            buckets_[i] = buckets_[2 * i] + buckets_[2 * i + 1];
        }
        std::fill(buckets_.begin() + kBuckets / 2, buckets_.end(), 0);
        width_ *= 2;
    }
    buckets_[std::min(kBuckets - 1, static_cast<std::size_t>(seconds / width_))] += n;
}

std::vector<double> LossMarks::marks() const {
    if (buckets_.empty()) {
        std::vector<double> sorted = times_;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
    std::vector<double> out;
    for (std::size_t i = 0; i < kBuckets; ++i) {
        if (buckets_[i] > 0) {
            out.push_back((static_cast<double>(i) + 0.5) * width_);
        }
    }
    return out;
}

}  // namespace linkping
