// The Cortex-M4F as the debugger sees it: the registers in the order the
// remote protocol numbers them (the 'g' packet carries them in this order) and
// the target description that tells gdb their names and types: the M-profile
// core, the system registers (stack pointers and the masks) and the
// floating-point unit's sixteen double registers, over which gdb lays s0..s31.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace emu::debug {

enum class CoreRegister : unsigned {
    R0 = 0,
    Sp = 13,
    Lr = 14,
    Pc = 15,
    Xpsr = 16,
    Msp = 17,
    Psp = 18,
    Primask = 19,
    Basepri = 20,
    Faultmask = 21,
    Control = 22,
    D0 = 23,  // d0..d15 follow
    Fpscr = 39,
    Count = 40,
};

struct RegisterInfo {
    std::string_view name;
    unsigned bits;
    std::string_view type;
    std::string_view group;
};

// Every register, indexed by its remote number.
std::span<const RegisterInfo> registers();
constexpr unsigned regNumber(CoreRegister r) {
    return static_cast<unsigned>(r);
}

// target.xml.
const std::string& targetXml();

}  // namespace emu::debug
