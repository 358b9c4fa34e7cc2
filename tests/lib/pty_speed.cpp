// Reads a pseudo-terminal's line settings through termios2. A file of its own:
// <asm/termbits.h> clashes with <termios.h>.
#include "pty_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace linkping::test {

unsigned ptySpeed(int master) {
    termios2 t{};
    // On a master, the terminal ioctls act on the slave's settings.
    if (ioctl(master, TCGETS2, &t) != 0 || (t.c_cflag & CBAUD) != BOTHER) {
        return 0;
    }
    return t.c_ospeed;
}

}  // namespace linkping::test
