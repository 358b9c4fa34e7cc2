// Putting the device list together: libudev's devices, the /dev names it
// does not know, pty symlinks; then the table and the lookup by serial.
#include "serial_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include "udev_devices.h"

namespace linkping {
namespace {

// Builds the list of serial devices and answers questions from it. findSerialDevices fills the
// list in stages that lean on the earlier ones: udev entries, then /dev names whose device number
// is not yet known, then pty symlinks and extra paths, which copy the details of an entry already
// there. Names are matched to devices by rdev, because several paths can lead to one node. markUse
// has to run before formatDeviceList, which takes a device without recorded holders as free.
struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// An empty result stands for a path that cannot be resolved, such as a dangling symlink. realpath
// allocates the buffer here, hence the free.
std::string realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> p(::realpath(path.c_str(), nullptr), &std::free);
    return p ? std::string(p.get()) : std::string();
}

// N for "/dev/pts/N", else -1.
int ptyIndex(const std::string& node) {
    static const std::string prefix = "/dev/pts/";
    if (node.rfind(prefix, 0) != 0 || node.size() == prefix.size()) {
        return -1;
    }
    const std::string digits = node.substr(prefix.size());
    // Nine digits at most, so the largest value, 999999999, fits an int and stoi cannot throw.
    // "/dev/pts/ptmx" fails the digit test.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) {
        return -1;
    }
    return std::stoi(digits);
}

std::vector<std::string> globbed(const char* pattern) {
    std::vector<std::string> names;
    glob_t g{};
    // A pattern without matches is a nonzero return as well and gives an empty list.
    if (glob(pattern, 0, nullptr, &g) == 0) {
        for (std::size_t i = 0; i < g.gl_pathc; ++i) {
            names.emplace_back(g.gl_pathv[i]);
        }
    }
    globfree(&g);
    return names;
}

// Without sysfs the only way to tell a real on-board UART from a reserved
// port is to ask the driver. Opening an on-board port has no side effect a
// board behind it would notice beyond the modem lines, which it rarely wires.
bool uartAnswers(const std::string& node) {
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming this process's controlling terminal.
    const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    serial_struct ss{};
    // The ioctl can succeed on a reserved port, which then reports PORT_UNKNOWN, so both tests are
    // needed.
    const bool present = ioctl(fd, TIOCGSERIAL, &ss) == 0 && ss.type != PORT_UNKNOWN;
    ::close(fd);
    return present;
}

// The /dev names libudev did not report, with what the name tells.
void addBareNodes(std::vector<SerialDevice>& devices) {
    std::set<dev_t> known;
    for (const auto& d : devices) {
        known.insert(d.rdev);
    }
    for (const char* pattern : {"/dev/ttyUSB*", "/dev/ttyACM*", "/dev/ttyS*"}) {
        for (const auto& node : globbed(pattern)) {
            struct stat st {};
            // Compared by device number, so a second name for a device already in the list is
            // passed over.
            if (stat(node.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || known.count(st.st_rdev)) {
                continue;
            }
            const bool uart = node.rfind("/dev/ttyS", 0) == 0;
            if (uart && !uartAnswers(node)) {
                continue;
            }
            SerialDevice d;
            d.path = node;
            d.node = node;
            d.rdev = st.st_rdev;
            d.kind = uart ? DeviceKind::Uart : DeviceKind::Usb;
            devices.push_back(std::move(d));
            known.insert(st.st_rdev);
        }
    }
}

// `path` as a device of the list: a copy of the entry for its node when
// there is one, else a bare entry. nullopt for a path that is no terminal.
std::optional<SerialDevice> deviceAt(const std::string& path,
                                     const std::vector<SerialDevice>& known) {
    const std::string node = realPath(path);
    struct stat st {};
    if (node.empty() || stat(node.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        return std::nullopt;
    }
    SerialDevice d;
    // A match brings its kind, driver and USB details along, so a symlink to /dev/ttyUSB0 is still
    // listed as USB with its serial number.
    auto same = std::find_if(known.begin(), known.end(),
                             [&](const SerialDevice& k) { return k.rdev == st.st_rdev; });
    if (same != known.end()) {
        d = *same;
    } else {
        d.kind = ptyIndex(node) >= 0 ? DeviceKind::Pty : DeviceKind::Other;
        d.rdev = st.st_rdev;
    }
    // Set after the copy above, which would otherwise leave the other entry's path in place.
    d.path = path;
    d.node = node;
    return d;
}

void addPtyLinks(std::vector<SerialDevice>& devices, const std::vector<std::string>& dirs) {
    std::set<std::string> seen;
    for (const auto& dir : dirs) {
        const std::string real = realPath(dir);
        // Directories are compared by resolved path, so the links of /tmp are not listed twice
        // when "." is /tmp too. One that does not exist is skipped.
        if (real.empty() || !seen.insert(real).second) {
            continue;
        }
        std::unique_ptr<DIR, DirCloser> d(opendir(real.c_str()));
        if (!d) {
            continue;
        }
        std::vector<std::string> links;
        while (const dirent* e = readdir(d.get())) {
            // Without the special case, an entry in the root directory would get two leading
            // slashes.
            const std::string path = (real == "/" ? "" : real) + "/" + e->d_name;
            struct stat st {};
            // lstat looks at the entry itself; stat would follow the link, and S_ISLNK could never
            // hold.
            if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
                ptyIndex(realPath(path)) >= 0) {
                links.push_back(path);
            }
        }
        // readdir promises no order, so the links are sorted within each directory; the
        // directories keep the order given.
        std::sort(links.begin(), links.end());
        for (const auto& link : links) {
            if (auto dev = deviceAt(link, devices)) {
                devices.push_back(std::move(*dev));
            }
        }
    }
}

std::string typeColumn(const SerialDevice& d) {
    switch (d.kind) {
        case DeviceKind::Usb:
            // An entry made from a /dev name alone has no vendor ID, and then the type is just
            // "usb".
            return d.vendorId.empty() ? "usb" : fmt::format("usb {}:{}", d.vendorId, d.productId);
        case DeviceKind::Uart:
            return "uart";
        case DeviceKind::Pty:
            return "pty";
        case DeviceKind::Other:
            break;
    }
    return "tty";
}

std::string processes(const std::vector<PortProcess>& ps) {
    std::string out;
    for (const auto& p : ps) {
        out += fmt::format("{}{} (pid {})", out.empty() ? "" : ", ", p.name, p.pid);
    }
    return out;
}

std::string description(const SerialDevice& d) {
    std::vector<std::string> parts;
    if (d.path != d.node) {
        parts.push_back("-> " + d.node);
    }
    const std::string name = d.manufacturer.empty() ? d.product
                             : d.product.empty()    ? d.manufacturer
                                                    : d.manufacturer + " " + d.product;
    if (!name.empty()) {
        parts.push_back(name);
    }
    if (!d.serial.empty()) {
        parts.push_back("serial " + d.serial);
    }
    if (!d.interface.empty()) {
        parts.push_back("interface " + d.interface);
    }
    if (!d.driver.empty()) {
        parts.push_back("driver " + d.driver);
    }
    if (!d.use.farEnd.empty()) {
        parts.push_back("far end " + processes(d.use.farEnd));
    }
    // A pty has no hardware to describe, so the remark is kept for other devices known only by
    // name.
    if (!d.detailed && d.kind != DeviceKind::Pty) {
        parts.push_back("no device information");
    }
    std::string out;
    for (const auto& p : parts) {
        out += (out.empty() ? "" : ", ") + p;
    }
    return out;
}

}  // namespace

std::vector<std::string> defaultLinkDirs() {
    std::vector<std::string> dirs{"/dev", "/tmp"};
    for (const char* var : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
        if (const char* v = std::getenv(var); v && *v) {
            dirs.emplace_back(v);
        }
    }
    dirs.emplace_back(".");
    return dirs;
}

std::vector<SerialDevice> findSerialDevices(const DeviceSearch& search) {
    std::vector<SerialDevice> devices;
    if (search.useUdev) {
        devices = udevSerialDevices();
    }
    addBareNodes(devices);
    // Sorted before symlinks and extra paths are added, so those follow at the end. The order is
    // by character: /dev/ttyUSB10 comes before /dev/ttyUSB2.
    std::sort(devices.begin(), devices.end(),
              [](const SerialDevice& a, const SerialDevice& b) { return a.path < b.path; });
    addPtyLinks(devices, search.linkDirs.empty() ? defaultLinkDirs() : search.linkDirs);
    for (const auto& path : search.extraPaths) {
        auto dev = deviceAt(path, devices);
        if (!dev) {
            throw std::runtime_error(fmt::format("{}: not a terminal device", path));
        }
        // Matched by path, not by device number: another name for a listed device gets a row of
        // its own, while the same path given twice gets one.
        const bool listed = std::any_of(devices.begin(), devices.end(),
                                        [&](const SerialDevice& d) { return d.path == path; });
        if (!listed) {
            devices.push_back(std::move(*dev));
        }
    }
    return devices;
}

void markUse(std::vector<SerialDevice>& devices, const PortHolderScan& scan) {
    for (auto& d : devices) {
        // The index is -1 for a device that is not a pty.
        d.use = scan.useOf(d.rdev, ptyIndex(d.node));
    }
}

std::string deviceForSerial(const std::vector<SerialDevice>& devices, const std::string& serial) {
    std::vector<const SerialDevice*> matches;
    for (const auto& d : devices) {
        // deviceAt copies the serial number to other names for an adapter. Counting only entries
        // whose path is the node keeps such a symlink from making the number look ambiguous.
        if (d.kind == DeviceKind::Usb && d.serial == serial && d.path == d.node) {
            matches.push_back(&d);
        }
    }
    if (matches.empty()) {
        throw std::runtime_error(fmt::format(
            "no USB serial device with serial number \"{}\" (see linkping --list)", serial));
    }
    // One adapter with several ports can cause this too, when its ports all carry the adapter's
    // serial number.
    if (matches.size() > 1) {
        std::string names;
        for (const auto* m : matches) {
            names += (names.empty() ? "" : ", ") + m->path;
        }
        throw std::runtime_error(
            fmt::format("serial number \"{}\" names {} devices ({}): give the device path instead",
                        serial, matches.size(), names));
    }
    return matches.front()->path;
}

std::string formatDeviceList(const std::vector<SerialDevice>& devices, bool holdersComplete) {
    if (devices.empty()) {
        return "no serial devices found\n";
    }
    struct Row {
        std::string path, type, use, what;
    };
    // The headings are a row like the others, so they count towards the column widths.
    std::vector<Row> rows{{"DEVICE", "TYPE", "IN USE", "DESCRIPTION"}};
    for (const auto& d : devices) {
        rows.push_back({d.path, typeColumn(d),
                        d.use.holders.empty() ? "free" : "by " + processes(d.use.holders),
                        description(d)});
    }
    std::size_t wPath = 0, wType = 0, wUse = 0;
    for (const auto& r : rows) {
        wPath = std::max(wPath, r.path.size());
        wType = std::max(wType, r.type.size());
        wUse = std::max(wUse, r.use.size());
    }
    std::string out;
    for (const auto& r : rows) {
        std::string line = fmt::format("{:<{}}  {:<{}}  {:<{}}  {}", r.path, wPath, r.type, wType,
                                       r.use, wUse, r.what);
        // Cuts the padding left when the description is empty. For a line of nothing but spaces
        // npos + 1 wraps to 0, and the whole line would go.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    if (!holdersComplete) {
        out +=
            "(\"free\" covers only the processes we may look into; run as root to see every "
            "program)\n";
    }
    return out;
}

std::string listDevices(const std::vector<std::string>& extraPaths) {
    DeviceSearch search;
    search.extraPaths = extraPaths;
    auto devices = findSerialDevices(search);
    // One scan serves both the IN USE column and the closing note, so the two speak of the same
    // moment.
    const PortHolderScan scan;
    markUse(devices, scan);
    return formatDeviceList(devices, scan.complete());
}

}  // namespace linkping
