// Why a run of the core ended for good: what went wrong, in one line, and when.
#pragma once

#include <string>

#include "clock.h"

namespace emu {

struct Fault {
    enum class Kind { Memory, DefaultHandler, Lockup, Reset, Emulator, Limit };
    Kind kind;
    std::string message;  // one line
    Picos time = 0;
};

}  // namespace emu
