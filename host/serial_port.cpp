// Opening and configuring the serial device. This is the one file that speaks
// termios2: <asm/termbits.h> clashes with <termios.h>, so nothing here includes
// the latter (directly or through another header).
#include "serial_port.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "protocol/link.h"

namespace linkping {
namespace {

// Opens a serial device for exclusive use, sets it raw at the link's rate, moves bytes over it and
// puts the old settings back at the end. The constructor saves the line settings before it changes
// them, tries tryBother first and falls back to tryCustomDivisor; a flag for each saved buffer
// tells restore what to undo. The settings calls go through io_, while open, flock, poll, read and
// write are made directly.
static_assert(sizeof(termios2) <= 64, "saved settings buffer too small");
static_assert(sizeof(serial_struct) <= 128, "saved driver settings buffer too small");

// On Linux an unsigned long is as wide as a pointer, so the address survives DeviceControl's
// integer argument.
unsigned long ptr(const void* p) {
    return reinterpret_cast<unsigned long>(p);
}

// Reads errno as it is now, so call it before anything that may change it. The messages passed to
// fail are built before fail closes the port.
std::string errnoText() {
    return std::strerror(errno);
}

void makeRaw(termios2& t) {
    // Data bytes must pass unchanged: with IXON set, 0x11 and 0x13 would be swallowed as flow
    // control, and ICRNL would turn 13 into 10.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    // CLOCAL makes the driver ignore the carrier line, so a cable without it works; CREAD turns
    // the receiver on.
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    // With O_NONBLOCK, VMIN 1 makes an empty read EAGAIN, so 0 can only mean hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

void setCustomRate(termios2& t, unsigned rate) {
    // The input rate has its own field, IBSHIFT bits up. Both are cleared first, since rate codes
    // are multi-bit values and would mix with the old ones.
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = rate;
    t.c_ospeed = rate;
}

void setStandardRate(termios2& t, tcflag_t code) {
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= code | (code << IBSHIFT);
}

bool rateWithin(unsigned actual, unsigned wanted) {
    // For 24,000 bit/s the limit is 480 either way. Working in double keeps the difference from
    // wrapping when the actual rate is the lower one.
    return std::abs(static_cast<double>(actual) - wanted) <= 0.02 * wanted;
}

// Pseudo-terminals keep whatever speed they are told and ignore it; a real
// UART driver may round it. Both are fine within a UART's 2 % tolerance.
bool tryBother(DeviceControl io, int fd, const termios2& base) {
    termios2 t = base;
    setCustomRate(t, protocol::kBitRate);
    if (io(fd, TCSETS2, ptr(&t)) != 0) {
        return false;
    }
    termios2 back{};
    if (io(fd, TCGETS2, ptr(&back)) != 0) {
        return false;
    }
    // A driver may accept the call and still set something else, so the settings read back decide.
    return (back.c_cflag & CBAUD) == BOTHER && rateWithin(back.c_ospeed, protocol::kBitRate);
}

// The older interface (setserial's spd_cust): 38400 bit/s stands for
// baud_base / custom_divisor. Returns the rate obtained, or 0; `original`
// gets the driver's settings from before, once they are about to change.
unsigned tryCustomDivisor(DeviceControl io, int fd, const termios2& base, serial_struct& original,
                          bool& changed) {
    serial_struct ss{};
    if (io(fd, TIOCGSERIAL, ptr(&ss)) != 0 || ss.baud_base <= 0) {
        return 0;
    }
    original = ss;
    const int divisor = static_cast<int>(
        std::lround(static_cast<double>(ss.baud_base) / static_cast<double>(protocol::kBitRate)));
    // A baud_base below half the wanted rate rounds to 0, which the next step would divide by.
    if (divisor <= 0) {
        return 0;
    }
    const unsigned rate = static_cast<unsigned>(ss.baud_base / divisor);
    // Whole divisors may miss the rate: a baud_base of 115200 gives 4.8, rounded to 5, so 23040,
    // which is 960 off and refused. 1500000 gives 62.5, rounded to 63, so 23809, which passes.
    if (!rateWithin(rate, protocol::kBitRate)) {
        return 0;
    }
    ss.flags = (ss.flags & ~ASYNC_SPD_MASK) | ASYNC_SPD_CUST;
    ss.custom_divisor = divisor;
    if (io(fd, TIOCSSERIAL, ptr(&ss)) != 0) {
        return 0;
    }
    // Set as soon as the driver has taken the divisor, so the caller puts it back even if the line
    // settings below fail.
    changed = true;
    termios2 t = base;
    setStandardRate(t, B38400);
    if (io(fd, TCSETS2, ptr(&t)) != 0) {
        return 0;
    }
    return rate;
}

}  // namespace

int deviceControl(int fd, unsigned long request, unsigned long arg) {
    return ::ioctl(fd, request, arg);
}

SerialPort::SerialPort(const std::string& path, std::string& notice, DeviceControl control)
    : path_(path), io_(control) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        if (errno == EBUSY) {
            throw LinkError(fmt::format("{}: device busy (in use by another program)", path));
        }
        throw LinkError(fmt::format("{}: {}", path, errnoText()));
    }
    // From here on the destructor does not run if we throw: close by hand.
    auto fail = [&](const std::string& message) {
        ::close(fd_);
        fd_ = -1;
        throw LinkError(message);
    };
    if (!isatty(fd_)) {
        fail(fmt::format("{}: not a terminal device", path));
    }
    // flock only holds off programs that lock as well. TIOCEXCL below makes later opens fail with
    // EBUSY, except for privileged processes.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        fail(fmt::format("{}: device busy (locked by another program)", path));
    }
    if (io_(fd_, TIOCEXCL, 0) != 0) {
        fail(fmt::format("{}: cannot take exclusive use: {}", path, errnoText()));
    }
    termios2 original{};
    if (io_(fd_, TCGETS2, ptr(&original)) != 0) {
        fail(fmt::format("{}: cannot read line settings: {}", path, errnoText()));
    }
    // Kept as plain bytes because the header does not name termios2; the static_assert above makes
    // sure they fit.
    std::memcpy(saved_, &original, sizeof original);
    restore_ = true;

    termios2 raw = original;
    makeRaw(raw);
    if (!tryBother(io_, fd_, raw)) {
        serial_struct driver{};
        bool changed = false;
        const unsigned rate = tryCustomDivisor(io_, fd_, raw, driver, changed);
        if (changed) {
            std::memcpy(savedDriver_, &driver, sizeof driver);
            restoreDriver_ = true;
        }
        if (rate == 0) {
            // Has to come before fail, which closes the descriptor that restore works on.
            restore();
            fail(
                fmt::format("{}: the driver refuses {} bit/s (neither termios2 nor a custom "
                            "divisor is supported)",
                            path, protocol::kBitRate));
        }
        notice = fmt::format(
            "{}: driver refused a custom rate through termios2; using the custom divisor "
            "instead ({} bit/s)",
            path, rate);
    }
}

SerialPort::~SerialPort() {
    if (fd_ < 0) {
        return;
    }
    // What was written goes out first ("S" last of all), at the link's own rate.
    io_(fd_, TCSBRK, 1);  // tcdrain
    restore();
    io_(fd_, TIOCNXCL, 0);
    ::close(fd_);
}

void SerialPort::restore() {
    // The divisor goes back first, so the line settings below are applied with the driver's own
    // settings in force.
    if (restoreDriver_) {
        serial_struct driver{};
        std::memcpy(&driver, savedDriver_, sizeof driver);
        io_(fd_, TIOCSSERIAL, ptr(&driver));
        restoreDriver_ = false;
    }
    if (restore_) {
        termios2 original{};
        std::memcpy(&original, saved_, sizeof original);
        io_(fd_, TCSETS2, ptr(&original));
    }
}

void SerialPort::discardInput() {
    io_(fd_, TCFLSH, TCIFLUSH);
}

void SerialPort::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            // The driver may take only part of the bytes; the loop goes on with the rest.
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd_, POLLOUT, 0};
            // A second without room for output counts as a lost link. The limit is for each wait,
            // not for the whole write.
            if (poll(&p, 1, 1000) <= 0 || (p.revents & (POLLERR | POLLHUP)) != 0) {
                throw LinkError(fmt::format("{}: link lost (cannot send)", path_));
            }
            continue;
        }
        throw LinkError(fmt::format("{}: link lost: {}", path_, errnoText()));
    }
}

// `into` must not be empty: a read of zero bytes can return 0, which is taken for a hang-up below.
std::size_t SerialPort::readSome(std::span<std::uint8_t> into) {
    for (;;) {
        const ssize_t n = ::read(fd_, into.data(), into.size());
        if (n > 0) {
            return static_cast<std::size_t>(n);
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return 0;
        }
        if (n == 0) {
            throw LinkError(fmt::format("{}: link lost (device closed)", path_));
        }
        throw LinkError(fmt::format("{}: link lost: {}", path_, errnoText()));
    }
}

}  // namespace linkping
