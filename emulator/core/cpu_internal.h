// What the core's files share: Unicorn's numbers for the exceptions it raises,
// the fault status bits, the register lists and a hexadecimal formatter.
#pragma once

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace emu::cpu_detail {

// Unicorn's numbers for the exceptions the core raises.
inline constexpr std::uint32_t kExcpUdef = 1, kExcpSwi = 2, kExcpPrefetchAbort = 3,
                               kExcpDataAbort = 4, kExcpBkpt = 7, kExcpExceptionExit = 8,
                               kExcpNocp = 17, kExcpInvState = 18, kExcpUnaligned = 22;

// Fault status bits (CFSR).
inline constexpr std::uint32_t kIaccviol = 1u << 0, kPreciserr = 1u << 9, kUndefinstr = 1u << 16,
                               kInvstate = 1u << 17, kInvpc = 1u << 18, kNocp = 1u << 19,
                               kUnaligned = 1u << 24;

// Exception timing of the Cortex-M4 with zero-wait-state memory, as ARM
// publishes it: entry 12 cycles to the handler's first instruction, return 10
// cycles to the interrupted one, a tail-chain 6; a floating-point frame (17
// words) costs 17 cycles more to save and 17 more to restore. With lazy
// stacking the saving waits for the first floating-point instruction.
inline constexpr unsigned kEntryCycles = 12, kReturnCycles = 10, kTailChainCycles = 6,
                          kFpFrameCycles = 17;

// The idle skip's bounds: blocks in one loop iteration, peripheral reads in it.
inline constexpr unsigned kMaxLoopBlocks = 8;
inline constexpr std::size_t kMaxLoopReads = 32;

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
