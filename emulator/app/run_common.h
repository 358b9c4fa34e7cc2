// What linkping-emu's runs share: device-time bounds, the error line, the
// seconds text of its output, and the button press.
#pragma once

#include <string>

#include "board.h"
#include "stop_signals.h"

namespace emu::run {

constexpr Picos kMilli = kPicosPerSecond / 1'000;
// Device time ends here: every run stops at this time at the latest, and no
// delay may be longer, so that no sum of times overflows the clock.
constexpr Picos kDeviceTimeEnd = 500ull * 3600 * kPicosPerSecond;

// Writes "linkping-emu: MESSAGE" on standard error and returns status.
int fail(const std::string& message, int status);

// A device time as seconds with nine decimals.
std::string seconds(Picos t);

// Presses the button now and lets it go after a human-length press.
void pressBriefly(Board& board);

// Why a run that ended on a signal (or a debugger's kill) ended, for standard error.
void sayStopped(const StopSignals& stop);

}  // namespace emu::run
