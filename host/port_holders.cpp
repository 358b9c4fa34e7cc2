// The /proc walk behind PortHolderScan.
#include "port_holders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>

namespace linkping {
namespace {

// The pty multiplexer, /dev/ptmx, is character device 5:2.
constexpr unsigned kPtmxMajor = 5;
constexpr unsigned kPtmxMinor = 2;

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

bool allDigits(const char* s) {
    if (*s == '\0') {
        return false;
    }
    for (; *s != '\0'; ++s) {
        if (!std::isdigit(static_cast<unsigned char>(*s))) {
            return false;
        }
    }
    return true;
}

std::string commandName(const std::string& procDir) {
    std::ifstream in(procDir + "/comm");
    std::string name;
    std::getline(in, name);
    return name.empty() ? "?" : name;
}

// The "tty-index:" field the kernel gives for a /dev/ptmx descriptor.
int ptyIndexOf(const std::string& fdinfoPath) {
    std::ifstream in(fdinfoPath);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("tty-index:", 0) == 0) {
            std::istringstream value(line.substr(10));
            int index = -1;
            value >> index;
            return value ? index : -1;
        }
    }
    return -1;
}

bool contains(const std::vector<PortProcess>& list, pid_t pid) {
    return std::any_of(list.begin(), list.end(),
                       [&](const PortProcess& p) { return p.pid == pid; });
}

}  // namespace

PortHolderScan::PortHolderScan(bool includeSelf) {
    const std::string procRoot = "/proc";
    Dir proc(opendir(procRoot.c_str()));
    if (!proc) {
        complete_ = false;
        return;
    }
    const pid_t self = getpid();
    while (const dirent* entry = readdir(proc.get())) {
        if (!allDigits(entry->d_name)) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(entry->d_name));
        if (pid == self && !includeSelf) {
            continue;
        }
        const std::string dir = procRoot + "/" + entry->d_name;
        Dir fds(opendir((dir + "/fd").c_str()));
        if (!fds) {
            // Gone meanwhile, or another user's: only the latter leaves a gap.
            if (errno == EACCES) {
                complete_ = false;
            }
            continue;
        }
        std::string name;
        while (const dirent* fd = readdir(fds.get())) {
            if (!allDigits(fd->d_name)) {
                continue;
            }
            struct stat st {};
            if (stat((dir + "/fd/" + fd->d_name).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
                continue;
            }
            int masterOf = -1;
            if (major(st.st_rdev) == kPtmxMajor && minor(st.st_rdev) == kPtmxMinor) {
                masterOf = ptyIndexOf(dir + "/fdinfo/" + fd->d_name);
                if (masterOf < 0) {
                    continue;
                }
            }
            if (name.empty()) {
                name = commandName(dir);
            }
            open_.push_back({{pid, name}, st.st_rdev, masterOf});
        }
    }
}

PortUse PortHolderScan::useOf(dev_t rdev, int ptyIndex) const {
    PortUse use;
    if (ptyIndex >= 0) {
        for (const auto& o : open_) {
            if (o.masterOf == ptyIndex && !contains(use.farEnd, o.process.pid)) {
                use.farEnd.push_back(o.process);
            }
        }
    }
    for (const auto& o : open_) {
        if (o.masterOf < 0 && o.rdev == rdev && !contains(use.holders, o.process.pid) &&
            !contains(use.farEnd, o.process.pid)) {
            use.holders.push_back(o.process);
        }
    }
    return use;
}

}  // namespace linkping
