// Pseudo-terminal far end: pty set-up, relaying both ways, wall-clock pacing.
#include "pty_bridge.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace emu {
namespace {

std::runtime_error failure(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

PtyBridge::PtyBridge(Clock& clock, FarEndPort& port, const std::string& linkPath)
    : clock_(clock), port_(port), pacing_(Wall::now(), clock.now()) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) {
        throw failure("cannot open a pseudo-terminal");
    }
    // Everything below may throw; the destructor does not run for a half-built object.
    auto fail = [&](const std::string& what) {
        const auto error = failure(what);
        if (slave_ >= 0)
            ::close(slave_);
        ::close(master_);
        return error;
    };
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
        throw fail("cannot unlock the pseudo-terminal");
    }
    std::array<char, 128> name{};
    if (ptsname_r(master_, name.data(), name.size()) != 0) {
        throw fail("cannot name the pseudo-terminal");
    }
    slavePath_ = name.data();
    slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0) {
        throw fail("cannot open " + slavePath_);
    }
    termios t{};
    if (tcgetattr(slave_, &t) != 0) {
        throw fail("cannot read the settings of " + slavePath_);
    }
    cfmakeraw(&t);
    if (tcsetattr(slave_, TCSANOW, &t) != 0) {
        throw fail("cannot set " + slavePath_ + " raw");
    }
    // The link's own rate until a program sets another (termios2: it is not a standard one).
    if (!setPtyRate(slave_, static_cast<unsigned>(FarEndPort::kBitsPerSecond))) {
        throw fail("cannot set the rate of " + slavePath_);
    }
    hostLine_ = PtyLine{FarEndPort::kBitsPerSecond, UartFormat{}};

    if (!linkPath.empty()) {
        struct stat st {};
        if (lstat(linkPath.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                errno = EEXIST;
                throw fail("refusing to replace " + linkPath + " (not a symlink)");
            }
            if (::unlink(linkPath.c_str()) != 0) {
                throw fail("cannot replace " + linkPath);
            }
        }
        if (::symlink(slavePath_.c_str(), linkPath.c_str()) != 0) {
            throw fail("cannot create " + linkPath);
        }
        linkPath_ = linkPath;
    }

    port_.addReceiveListener([this](const FarEndPort::Received& r) {
        toPty(r.framingError ? std::uint8_t{0} : r.byte);
    });
    port_.setFrameStartHook([this] { followHostLine(); });
}

PtyBridge::~PtyBridge() {
    port_.setFrameStartHook(nullptr);
    if (!linkPath_.empty()) {
        // Only our own link: another run may have replaced it meanwhile.
        std::array<char, 128> target{};
        const ssize_t n = ::readlink(linkPath_.c_str(), target.data(), target.size() - 1);
        if (n > 0 && slavePath_ == std::string(target.data(), static_cast<std::size_t>(n))) {
            ::unlink(linkPath_.c_str());
        }
    }
    ::close(slave_);
    ::close(master_);
}

Picos PtyBridge::allowedDeviceTime() {
    return pacing_.allowed(Wall::now());
}

void PtyBridge::resync() {
    pacing_.retie(Wall::now(), clock_.now());
}

void PtyBridge::relayInput() {
    std::array<std::uint8_t, 256> buf{};
    for (;;) {
        const ssize_t n = ::read(master_, buf.data(), buf.size());
        if (n <= 0) {
            return;  // nothing waiting, or no program has the slave open
        }
        // The program set its line before it wrote these bytes.
        followHostLine();
        for (ssize_t i = 0; i < n; ++i) {
            port_.send(buf[static_cast<std::size_t>(i)]);
        }
    }
}

std::chrono::nanoseconds PtyBridge::wallTimeUntil(Picos t) const {
    const auto left = pacing_.due(t) - Wall::now();
    return std::max(std::chrono::nanoseconds{0},
                    std::chrono::duration_cast<std::chrono::nanoseconds>(left));
}

void PtyBridge::followHostLine() {
    const auto line = readPtyLine(master_);
    if (!line || *line == hostLine_) {
        return;
    }
    hostLine_ = *line;
    port_.setLine(line->rate, line->format);
}

void PtyBridge::toPty(std::uint8_t byte) {
    if (::write(master_, &byte, 1) != 1) {
        ++dropped_;
    }
}

}  // namespace emu
