// The tty devices on real hardware as libudev sees them (from sysfs and,
// where there is one, the udev database).
#pragma once

#include <vector>

#include "serial_devices.h"

namespace linkping {

// Empty when libudev cannot enumerate (no sysfs).
std::vector<SerialDevice> udevSerialDevices();

}  // namespace linkping
