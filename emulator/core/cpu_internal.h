// What the core's files share: the register lists and a hexadecimal formatter.
#pragma once

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace emu::cpu_detail {

// r0-r12, SP, LR, xPSR, then the special registers CONTROL, PRIMASK, BASEPRI, FAULTMASK.
inline constexpr unsigned kCoreRegCount = 20, kXpsrIndex = 15;
inline constexpr int kCoreRegs[kCoreRegCount] = {
    UC_ARM_REG_R0,      UC_ARM_REG_R1,      UC_ARM_REG_R2,      UC_ARM_REG_R3,
    UC_ARM_REG_R4,      UC_ARM_REG_R5,      UC_ARM_REG_R6,      UC_ARM_REG_R7,
    UC_ARM_REG_R8,      UC_ARM_REG_R9,      UC_ARM_REG_R10,     UC_ARM_REG_R11,
    UC_ARM_REG_R12,     UC_ARM_REG_SP,      UC_ARM_REG_LR,      UC_ARM_REG_XPSR,
    UC_ARM_REG_CONTROL, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK};

inline int fpReg(unsigned i) {
    return UC_ARM_REG_S0 + static_cast<int>(i);
}

inline std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

}  // namespace emu::cpu_detail
