// Waiting for a device to come back, and joining the run's segments.
#include "reconnect.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <array>

namespace linkping {

bool deviceGone(const SerialPort& port) {
    struct stat st {};
    if (stat(port.path().c_str(), &st) != 0) {
        return true;
    }
    pollfd p{port.fd(), POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::unique_ptr<SerialPort> waitForDevice(const std::function<std::string()>& resolve, int stopFd,
                                          std::chrono::milliseconds every, std::string& notice) {
    for (;;) {
        try {
            const std::string path = resolve();
            struct stat st {};
            if (!path.empty() && stat(path.c_str(), &st) == 0) {
                return std::make_unique<SerialPort>(path, notice);
            }
        } catch (const std::exception&) {
            // Not there yet, not ours yet (udev still setting its mode), or
            // still held by whoever had it: try again.
        }
        pollfd p{stopFd, POLLIN, 0};
        if (poll(&p, stopFd >= 0 ? 1 : 0, static_cast<int>(every.count())) > 0) {
            std::array<char, 128> sink{};  // one signalfd record
            [[maybe_unused]] auto ignored = ::read(stopFd, sink.data(), sink.size());
            return nullptr;
        }
    }
}

void appendSegment(RunRecord& run, const RunRecord& segment) {
    const std::uint64_t offset = run.totals.pings;
    run.roundTrips.merge(segment.roundTrips);
    if (segment.lastReport) {
        run.lastReport = segment.lastReport;
        run.lastReport->seq += offset;
    }
    Totals& t = run.totals;
    const Totals& s = segment.totals;
    t.pings += s.pings;
    t.reports += s.reports;
    t.noReport += s.noReport;
    t.corrupt += s.corrupt;
    t.mismatched += s.mismatched;
    t.duplicate += s.duplicate;
    t.late += s.late;
    t.unasked += s.unasked;
    t.stray += s.stray;
}

std::string formatGaps(const std::vector<Gap>& gaps) {
    double total = 0;
    for (const auto& g : gaps) {
        total += g.seconds();
    }
    return fmt::format("link gone {} time{} for {:.1f} s in all", gaps.size(),
                       gaps.size() == 1 ? "" : "s", total);
}

}  // namespace linkping
