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
    fmt::print(file_.get(), "{}host_time,seq,ping,digit,ticks,seconds\n", preamble);
    std::fflush(file_.get());
}

void CsvWriter::write(const Measurement& m) {
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(m.hostTime.time_since_epoch()).count();
    fmt::print(file_.get(), "{}.{:06},{},{},{},{},{}\n", us / 1'000'000, us % 1'000'000, m.seq,
               m.ping, static_cast<char>(m.digit), m.ticks, m.secondsText);
    if (std::fflush(file_.get()) != 0) {
        throw std::runtime_error(fmt::format("cannot write {}: {}", path_, std::strerror(errno)));
    }
}

}  // namespace linkping
