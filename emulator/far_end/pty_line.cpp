// Pty line settings through termios2. <asm/termbits.h> clashes with
// <termios.h>: nothing here includes the latter.
#include "pty_line.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace emu {

bool setPtyRate(int fd, unsigned bitsPerSecond) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) {
        return false;
    }
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = bitsPerSecond;
    t.c_ospeed = bitsPerSecond;
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

std::optional<PtyLine> readPtyLine(int fd) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0 || t.c_ospeed == 0) {
        return std::nullopt;
    }
    PtyLine line;
    line.rate = t.c_ospeed;
    line.format.dataBits = (t.c_cflag & CSIZE) == CS7 ? 7 : 8;
    line.format.parity = (t.c_cflag & PARENB) != 0;
    line.format.evenParity = (t.c_cflag & PARODD) == 0;
    line.format.stopBits = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
    return line;
}

}  // namespace emu
