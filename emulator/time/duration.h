// Durations written in the link protocol's syntax, read into device time.
#pragma once

#include <stdexcept>
#include <string_view>

#include "clock.h"

namespace emu {

// A malformed time, event or escape; what() is a one-line message.
class ScriptError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A duration in the link protocol's syntax ("1ms", "250us", "2.5s", "0"). Throws ScriptError.
Picos parseDuration(std::string_view text);

}  // namespace emu
