// CSV output of the round trips.
#include "csv_writer.h"

#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace linkping {

CsvWriter::CsvWriter(const std::string& path, const std::string& preamble)
    : path_(path), file_(std::fopen(path.c_str(), "w")) {
    if (!file_) {
        throw std::runtime_error(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
    }
    fmt::print(file_.get(), "{}host_time,seq,ping,digit,ticks,seconds,outcome\n", preamble);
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

void CsvWriter::row(std::chrono::system_clock::time_point t, const std::string& rest) {
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
    fmt::print(file_.get(), "{}.{:06},{}\n", us / 1'000'000, us % 1'000'000, rest);
    if (std::fflush(file_.get()) != 0) {
        throw std::runtime_error(fmt::format("cannot write {}: {}", path_, std::strerror(errno)));
    }
}

}  // namespace linkping
