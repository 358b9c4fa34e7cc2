// Waiting for a device to come back, and joining the run's segments.
#include "reconnect.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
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

namespace {

std::string processes(const std::vector<PortProcess>& ps) {
    std::string out;
    for (const auto& p : ps) {
        out += fmt::format("{}{} (pid {})", out.empty() ? "" : ", ", p.name, p.pid);
    }
    return out;
}

std::string usbName(const std::string& vendor, const std::string& product) {
    return vendor.empty() ? "no USB vendor:product" : fmt::format("usb {}:{}", vendor, product);
}

}  // namespace

DeviceIdentity identifyDevice(const std::string& path) {
    DeviceSearch search;
    search.extraPaths = {path};
    auto devices = findSerialDevices(search);
    const PortHolderScan scan;
    markUse(devices, scan);
    DeviceIdentity id;
    id.path = path;
    for (const auto& d : devices) {
        if (d.path == path) {
            id.node = d.node;
            id.kind = d.kind;
            id.vendorId = d.vendorId;
            id.productId = d.productId;
            id.serial = d.serial;
            id.use = d.use;
        }
    }
    id.useComplete = scan.complete();
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        id.viaLink = true;
        id.linkInode = st.st_ino;
        id.linkChanged = st.st_ctim;
    }
    return id;
}

std::string refusal(const DeviceIdentity& before, const DeviceIdentity& now) {
    if (!now.use.holders.empty()) {
        return fmt::format("{} is held by {}", now.path, processes(now.use.holders));
    }
    switch (before.kind) {
        case DeviceKind::Usb:
            if (now.kind != DeviceKind::Usb || now.vendorId != before.vendorId ||
                now.productId != before.productId) {
                return fmt::format("{} is {}, not the {} the run began with", now.path,
                                   now.kind == DeviceKind::Usb
                                       ? usbName(now.vendorId, now.productId)
                                       : "no USB adapter",
                                   usbName(before.vendorId, before.productId));
            }
            if (now.serial != before.serial) {
                return fmt::format("{} has serial number \"{}\", not \"{}\" as before", now.path,
                                   now.serial, before.serial);
            }
            return {};
        case DeviceKind::Pty: {
            if (!before.viaLink) {
                return fmt::format(
                    "{} is a pseudo-terminal named directly, which never comes back once its far "
                    "end has gone (name it through a symlink, such as the emulator's --link)",
                    before.path);
            }
            const bool sameLink = now.viaLink && now.linkInode == before.linkInode &&
                                  now.linkChanged.tv_sec == before.linkChanged.tv_sec &&
                                  now.linkChanged.tv_nsec == before.linkChanged.tv_nsec;
            if (!now.viaLink || now.kind != DeviceKind::Pty) {
                return fmt::format("{} is no symlink to a pseudo-terminal any more", now.path);
            }
            if (sameLink) {
                return fmt::format(
                    "{} is the link left from before the loss, not one created again: {} may be "
                    "another program's now",
                    now.path, now.node);
            }
            if (now.use.farEnd.empty() && now.useComplete) {
                return fmt::format("{} -> {} has no program at its far end", now.path, now.node);
            }
            return {};
        }
        case DeviceKind::Uart:
        case DeviceKind::Other:
            break;
    }
    if (now.node != before.node) {
        return fmt::format("{} is now {}, not {}", now.path, now.node, before.node);
    }
    return {};
}

std::unique_ptr<SerialPort> waitForDevice(const std::function<std::string()>& resolve,
                                          DeviceIdentity& same, int stopFd,
                                          std::chrono::steady_clock::time_point until,
                                          std::chrono::milliseconds every, std::string& notice,
                                          const std::function<void(const std::string&)>& refused) {
    std::string told;
    for (;;) {
        try {
            const std::string path = resolve();
            struct stat st {};
            if (!path.empty() && stat(path.c_str(), &st) == 0) {
                DeviceIdentity now = identifyDevice(path);
                const std::string why = refusal(same, now);
                if (why.empty()) {
                    auto port = std::make_unique<SerialPort>(path, notice);
                    same = std::move(now);
                    return port;
                }
                if (why != told) {
                    refused(why);
                    told = why;
                }
            }
        } catch (const std::exception&) {
            // Not there yet, not ours yet (udev still setting its mode), or
            // still held by whoever had it: try again.
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            return nullptr;
        }
        const auto wait = std::min<std::chrono::steady_clock::duration>(every, until - now);
        pollfd p{stopFd, POLLIN, 0};
        if (poll(&p, stopFd >= 0 ? 1 : 0,
                 static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count())) >
            0) {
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
