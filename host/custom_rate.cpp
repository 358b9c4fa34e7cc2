// termios2 here, as in serial_port.cpp: nothing in this file includes <termios.h>.
#include "custom_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

namespace linkping {

unsigned setCustomRate(SerialPort& port, unsigned bitsPerSecond, DeviceControl control) {
    termios2 t{};
    const auto arg = reinterpret_cast<unsigned long>(&t);
    if (control(port.fd(), TCGETS2, arg) != 0) {
        throw LinkError(
            fmt::format("{}: cannot read line settings: {}", port.path(), std::strerror(errno)));
    }
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = bitsPerSecond;
    t.c_ospeed = bitsPerSecond;
    if (control(port.fd(), TCSETS2, arg) != 0 || control(port.fd(), TCGETS2, arg) != 0 ||
        (t.c_cflag & CBAUD) != BOTHER || t.c_ospeed == 0) {
        throw LinkError(fmt::format(
            "{}: the driver refuses a custom rate of {} bit/s through termios2 (BOTHER)",
            port.path(), bitsPerSecond));
    }
    return t.c_ospeed;
}

}  // namespace linkping
