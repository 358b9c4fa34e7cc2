// Which device linkping talks to: DEVICE, or the USB adapter with
// --device-serial's serial number; or, with --list, none but the list.
#pragma once

#include <optional>
#include <string>

namespace linkping {

// Settles `device` from DEVICE (`device` as given) or `serial`. A status to
// exit with when the program ends here: 0 once --list (`list`) has printed
// the devices, kExitError (the reason told) when no device can be chosen.
std::optional<int> chooseDevice(std::string& device, const std::string& serial, bool list);

// The device's name now: `device`, or with a `serial` the name its adapter
// has now (it may come back under another). Throws std::runtime_error.
std::string deviceNow(const std::string& device, const std::string& serial);

}  // namespace linkping
