// The line settings a program on a pseudo-terminal gives it: rate, character
// size, parity and stop bits, as it sets them with tcsetattr() or, for a
// custom rate, termios2 with BOTHER. A pty carries no line, so the kernel
// keeps whatever rate it is told (and holds character size at 8 bits, no
// parity); the bridge reads the settings back to play them on the emulated
// wire. Mode requests on the master side act on the slave's settings, so
// either side's descriptor reads them.
#pragma once

#include <optional>

#include "link.h"

namespace emu {

struct PtyLine {
    // The program's output rate. A PC's UART driver runs its port at that rate
    // both ways (split rates are not a UART's), so the input rate is not read.
    double rate = 0;
    UartFormat format;

    bool operator==(const PtyLine&) const = default;
};

// Sets the rate of the pty behind `fd` to `bitsPerSecond` both ways (termios2,
// BOTHER), leaving the rest of its settings. False if the kernel refuses.
bool setPtyRate(int fd, unsigned bitsPerSecond);

// The settings of the pty behind `fd`; nothing when they cannot be read or the
// rate is 0 (B0, a hang-up request: the line keeps what it had).
std::optional<PtyLine> readPtyLine(int fd);

}  // namespace emu
