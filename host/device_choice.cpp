// chooseDevice over the serial devices present.
#include "device_choice.h"

#include <fmt/format.h>

#include <exception>
#include <vector>

#include "exit_status.h"
#include "serial_devices.h"

namespace linkping {

std::optional<int> chooseDevice(std::string& device, const std::string& serial, bool list) {
    try {
        if (list) {
            fmt::print("{}", listDevices(device.empty() ? std::vector<std::string>{}
                                                        : std::vector<std::string>{device}));
            return 0;
        }
        if (!serial.empty()) {
            if (!device.empty()) {
                return fail("give either DEVICE or --device-serial, not both");
            }
            device = deviceForSerial(findSerialDevices({}), serial);
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (device.empty()) {
        return fail("DEVICE is required (or --device-serial; --list shows the devices)");
    }
    return std::nullopt;
}

std::string deviceNow(const std::string& device, const std::string& serial) {
    return serial.empty() ? device : deviceForSerial(findSerialDevices({}), serial);
}

}  // namespace linkping
