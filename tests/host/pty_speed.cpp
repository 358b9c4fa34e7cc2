// Reads a pseudo-terminal's line settings through termios2, which is the one
// interface that shows a custom rate. Apart from the tests' other files: its
// header clashes with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "fake_instrument.h"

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
