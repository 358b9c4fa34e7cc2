// How a model tells that the firmware runs the chip outside its limits: a
// callable taking one line of text. The program prints it; tests collect it.
#pragma once

#include <functional>
#include <string>

namespace emu {

using Warning = std::function<void(const std::string&)>;

// Prints "linkping-emu: warning: <text>" on standard error.
void warnOnStderr(const std::string& text);

}  // namespace emu
