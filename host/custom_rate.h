// Any rate on an open serial device through the kernel's custom-rate interface
// (termios2, BOTHER), for trying the rates around the link's own.
#pragma once

#include "serial_port.h"

namespace linkping {

// Sets `port` to `bitsPerSecond` both ways, leaving its other settings, and
// returns the rate the driver reports back (it may round). Throws LinkError
// when the driver refuses custom rates.
unsigned setCustomRate(SerialPort& port, unsigned bitsPerSecond,
                       DeviceControl control = deviceControl);

}  // namespace linkping
