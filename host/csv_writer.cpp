// CSV output of the round trips.
#include "csv_writer.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace linkping {
namespace {

// The columns after `outcome` with --interval, filled in interval rows only.
constexpr std::array<const char*, 7> kIntervalColumns{"reports", "min_us", "mean_us",     "max_us",
                                                      "p99_us",  "losses", "loss_percent"};

}  // namespace

CsvWriter::CsvWriter(const std::string& path, const std::string& preamble, bool intervalColumns)
    : path_(path), intervalColumns_(intervalColumns), file_(std::fopen(path.c_str(), "w")) {
    if (!file_) {
        throw std::runtime_error(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
    }
    fmt::print(file_.get(), "{}host_time,seq,ping,digit,ticks,seconds,outcome{}\n", preamble,
               intervalColumns_ ? fmt::format(",{}", fmt::join(kIntervalColumns, ",")) : "");
    std::fflush(file_.get());
}

void CsvWriter::write(const Measurement& m) {
    row(m.hostTime, fmt::format("{},{},{},{},{},report", m.seq, m.ping, static_cast<char>(m.digit),
                                m.ticks, m.secondsText));
}

void CsvWriter::write(const Loss& l) {
    row(l.hostTime,
        fmt::format("{},{},{},,,{}", l.seq, l.ping, static_cast<char>(l.digit), lossName(l.kind)));
}

void CsvWriter::writeGap(std::chrono::system_clock::time_point from, double seconds) {
    row(from, fmt::format(",,,,{:.6f},gap", seconds));
}

void CsvWriter::writeInterval(const IntervalRecord& r) {
    const IntervalFigures& f = r.figures;
    std::string figures = fmt::format(",{}", f.count());
    for (double ticks : {static_cast<double>(f.min()), f.meanTicks(), static_cast<double>(f.max()),
                         static_cast<double>(f.p99())}) {
        figures +=
            f.count() == 0 ? std::string(",") : fmt::format(",{:.3f}", ticksToMs(ticks) * 1e3);
    }
    std::string losses;
    for (const auto& [kind, n] : f.losses()) {
        losses += fmt::format("{}{}={}", losses.empty() ? "" : ";", kind, n);
    }
    row(r.end, fmt::format("{},,,,{:.6f},interval", r.index, r.toSeconds - r.fromSeconds),
        figures + "," + losses + "," + percentText(f.lost(), f.count() + f.lost()));
}

void CsvWriter::row(std::chrono::system_clock::time_point t, const std::string& rest,
                    const std::string& intervalFields) {
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
    fmt::print(file_.get(), "{}.{:06},{}{}\n", us / 1'000'000, us % 1'000'000, rest,
               !intervalColumns_        ? ""
               : intervalFields.empty() ? std::string(kIntervalColumns.size(), ',')
                                        : intervalFields);
    if (std::fflush(file_.get()) != 0) {
        throw std::runtime_error(fmt::format("cannot write {}: {}", path_, std::strerror(errno)));
    }
}

}  // namespace linkping
