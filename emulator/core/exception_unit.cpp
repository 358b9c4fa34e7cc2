// The exception unit (exception_unit.h): entry, return, tail-chain, faults.
#include "exception_unit.h"
#include "cpu_internal.h"

#include <array>
#include <string>

namespace emu {

using namespace cpu_detail;

namespace {

// Fault status bits (CFSR).
constexpr std::uint32_t kIaccviol = 1u << 0, kPreciserr = 1u << 9, kUndefinstr = 1u << 16,
                        kInvstate = 1u << 17, kInvpc = 1u << 18, kNocp = 1u << 19,
                        kUnaligned = 1u << 24;

}  // namespace

void ExceptionUnit::takePending() {
    while (!core_.faulted() && scs_.anyPending()) {
        const auto e = preempting();
        if (!e) {
            return;
        }
        take(*e, reg(UC_ARM_REG_PC));
        core_.runEvents();  // what came due while the frame was stacked
    }
}

void ExceptionUnit::reset() {
    setHandlerState(0x01000000);
    scs_.setCurrentException(0);
    fpSavePending_ = false;
}

std::optional<unsigned> ExceptionUnit::preempting() const {
    const bool primask = (reg(UC_ARM_REG_PRIMASK) & 1) != 0;
    const bool faultmask = (reg(UC_ARM_REG_FAULTMASK) & 1) != 0;
    return scs_.preempting(primask, reg(UC_ARM_REG_BASEPRI), faultmask);
}

int ExceptionUnit::executionPriority() const {
    return scs_.executionPriority((reg(UC_ARM_REG_PRIMASK) & 1) != 0, reg(UC_ARM_REG_BASEPRI),
                                  (reg(UC_ARM_REG_FAULTMASK) & 1) != 0);
}

bool ExceptionUnit::groupPriorityAllows(unsigned exception) const {
    return scs_.priority(exception) < executionPriority();
}

void ExceptionUnit::processorException(std::uint32_t intno, std::uint32_t at) {
    switch (intno) {
        case kExcpSwi:
            if (groupPriorityAllows(kSvCall)) {
                take(kSvCall, at);
            } else {
                synchronousFault(kHardFault, 0, at, "supervisor call that cannot run");
            }
            return;
        case kExcpUdef:
            synchronousFault(kUsageFault, kUndefinstr, at, "undefined instruction");
            return;
        case kExcpNocp:
            synchronousFault(kUsageFault, kNocp, at,
                             "floating-point instruction with the FPU not enabled (CPACR)");
            return;
        case kExcpInvState:
            synchronousFault(kUsageFault, kInvstate, at, "invalid state");
            return;
        case kExcpUnaligned:
            synchronousFault(kUsageFault, kUnaligned, at, "unaligned access");
            return;
        case kExcpPrefetchAbort:
            synchronousFault(kMemManage, kIaccviol, at, "instruction fetch from " + hex32(at));
            return;
        case kExcpDataAbort:
            synchronousFault(kBusFault, kPreciserr, at, "bus error");
            return;
        case kExcpBkpt:
            synchronousFault(kHardFault, 0, at, "breakpoint");
            return;
        default:
            synchronousFault(kHardFault, 0, at, "processor exception " + std::to_string(intno));
            return;
    }
}

void ExceptionUnit::setHandlerState(std::uint32_t xpsr) {
    auto write = [&](int r, std::uint32_t v) { engine_.writeReg32(r, v); };
    write(UC_ARM_REG_XPSR, xpsr);
    write(UC_ARM_REG_IPSR, xpsr & 0x1FF);
    // Unicorn switches between thread and handler mode only when APSR is written
    // after IPSR; writing it back unchanged is enough.
    write(UC_ARM_REG_APSR_NZCV, reg(UC_ARM_REG_APSR_NZCV));
    scs_.setCurrentException(xpsr & 0x1FF);
}

void ExceptionUnit::take(unsigned exception, std::uint32_t returnAddress, Entry entry) {
    core_.forgetIdle();
    const std::uint32_t control = reg(UC_ARM_REG_CONTROL);
    const std::uint32_t xpsr = reg(UC_ARM_REG_XPSR);
    const bool threadMode = (xpsr & 0x1FF) == 0;
    if (threadMode && (control & 2) != 0) {
        core_.raiseFault(Fault::Kind::Emulator,
                         "the process stack (CONTROL.SPSEL) is not modelled");
        return;
    }
    const bool extended = (control & 4) != 0;
    const std::uint32_t frameSize = extended ? 0x68 : 0x20;
    std::uint32_t sp = reg(UC_ARM_REG_SP) - frameSize;
    const bool realign = (sp & 4) != 0;
    sp &= ~7u;

    std::array<std::uint32_t, 26> frame{};
    const int basic[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                          UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
    for (unsigned i = 0; i < 6; ++i) {
        frame[i] = reg(basic[i]);
    }
    frame[6] = returnAddress & ~1u;
    frame[7] = (xpsr & ~0x200u) | (realign ? 0x200u : 0u);
    if (extended) {
        for (unsigned i = 0; i < 16; ++i) {
            frame[8 + i] = reg(fpReg(i));
        }
        frame[24] = reg(UC_ARM_REG_FPSCR);
    }
    if (!engine_.write(sp, frame.data(), frameSize)) {
        core_.raiseFault(Fault::Kind::Lockup, exceptionName(exception) + ": stacking to " +
                                                  hex32(sp) + " failed (SP outside memory)");
        return;
    }
    std::uint32_t vector = 0;
    if (!engine_.read(scs_.vtor() + 4 * exception, &vector, 4)) {
        core_.raiseFault(Fault::Kind::Lockup, exceptionName(exception) + ": vector fetch from " +
                                                  hex32(scs_.vtor() + 4 * exception) + " failed");
        return;
    }
    std::uint32_t excReturn = 0xFFFFFFE1u;
    if (!extended)
        excReturn |= 0x10;
    if (threadMode)
        excReturn |= 0x8;

    if (entry == Entry::TailChain) {
        core_.spendCycles(kTailChainCycles, Core::Spent::exception);
    } else {
        core_.spendCycles(kEntryCycles, Core::Spent::exception);
        if (extended && !scs_.lazyFpStacking()) {
            core_.spendCycles(kFpFrameCycles, Core::Spent::exception);
        }
        if (extended && scs_.lazyFpStacking()) {
            fpSavePending_ = true;
        }
    }
    core_.spendCycles(core_.flashReadCycles(scs_.vtor() + 4 * exception), Core::Spent::waitStates);

    auto write = [&](int r, std::uint32_t v) { engine_.writeReg32(r, v); };
    write(UC_ARM_REG_SP, sp);
    write(UC_ARM_REG_LR, excReturn);
    write(UC_ARM_REG_CONTROL, control & ~4u);
    setHandlerState((xpsr & 0xF80F0000u) | 0x01000000u | exception);
    write(UC_ARM_REG_PC, vector & ~1u);
    scs_.activate(exception);

    if ((vector & 1) == 0) {
        core_.raiseFault(Fault::Kind::Lockup, exceptionName(exception) + ": vector " +
                                                  hex32(vector) + " is not a Thumb address");
        return;
    }
    if (trap_ && (vector & ~1u) == *trap_) {
        std::string why = exceptionName(exception) + " (exception " + std::to_string(exception) +
                          ") from " + hex32(returnAddress & ~1u);
        if (!faultCause_.empty()) {
            why += ": " + faultCause_;
        }
        core_.raiseFault(Fault::Kind::DefaultHandler,
                         why + "; the firmware ends in Default_Handler");
    }
    faultCause_.clear();
}

void ExceptionUnit::exceptionReturn(std::uint32_t excReturn) {
    core_.forgetIdle();
    core_.runEvents();  // what is pending at the return decides a tail-chain
    const unsigned exception = reg(UC_ARM_REG_IPSR) & 0x1FF;
    const unsigned low = excReturn & 0xF;
    const bool valid =
        (excReturn & 0xFFFFFFE0u) == 0xFFFFFFE0u && (low == 1 || low == 9 || low == 0xD);
    const bool toThread = (excReturn & 8) != 0;
    if (!valid || exception == 0 || !scs_.isActive(exception) ||
        (toThread && scs_.activeCount() > 1)) {
        synchronousFault(kUsageFault, kInvpc, excReturn,
                         "invalid exception return " + hex32(excReturn));
        return;
    }
    if ((excReturn & 4) != 0) {
        core_.raiseFault(Fault::Kind::Emulator, "return to the process stack is not modelled");
        return;
    }
    const bool extended = (excReturn & 0x10) == 0;
    const std::uint32_t sp = reg(UC_ARM_REG_SP);
    std::array<std::uint32_t, 26> frame{};
    const std::uint32_t frameSize = extended ? 0x68 : 0x20;
    if (!engine_.read(sp, frame.data(), frameSize)) {
        core_.raiseFault(Fault::Kind::Lockup,
                         "exception return: unstacking from " + hex32(sp) + " failed");
        return;
    }
    scs_.deactivate(exception);
    auto write = [&](int r, std::uint32_t v) { engine_.writeReg32(r, v); };
    const int basic[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                          UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
    for (unsigned i = 0; i < 6; ++i) {
        write(basic[i], frame[i]);
    }
    if (extended) {
        for (unsigned i = 0; i < 16; ++i) {
            write(fpReg(i), frame[8 + i]);
        }
        write(UC_ARM_REG_FPSCR, frame[24]);
    }
    const std::uint32_t xpsr = frame[7];
    write(UC_ARM_REG_SP, sp + frameSize + ((xpsr & 0x200) != 0 ? 4 : 0));
    const std::uint32_t control = reg(UC_ARM_REG_CONTROL);
    write(UC_ARM_REG_CONTROL, extended ? (control | 4u) : (control & ~4u));
    setHandlerState((xpsr & ~0x200u) | 0x01000000u);
    write(UC_ARM_REG_PC, frame[6] & ~1u);

    if (!core_.faulted() && waiting()) {
        // Tail-chain: the frame stays on the stack as it is, and so does a
        // floating-point save still pending for it. Restacking the context just
        // unstacked writes the same frame to the same place.
        const bool savePending = fpSavePending_;
        take(*preempting(), reg(UC_ARM_REG_PC), Entry::TailChain);
        fpSavePending_ = savePending;
        core_.runEvents();
        return;
    }
    core_.spendCycles(kReturnCycles, Core::Spent::exception);
    if (extended) {
        if (!fpSavePending_) {
            // The saved registers come back.
            core_.spendCycles(kFpFrameCycles, Core::Spent::exception);
        }
        fpSavePending_ = false;
    }
}

void ExceptionUnit::synchronousFault(unsigned fault, std::uint32_t cfsrBits, std::uint32_t address,
                                     const std::string& what) {
    const int priority = executionPriority();
    const unsigned taken = scs_.escalate(fault, cfsrBits, priority);
    if (taken == 0) {
        const unsigned current = reg(UC_ARM_REG_IPSR) & 0x1FF;
        core_.raiseFault(Fault::Kind::Lockup, "lock-up: " + what + " at " + hex32(address) +
                                                  " in " + exceptionName(current));
        return;
    }
    faultCause_ = what;
    take(taken, address);
}

}  // namespace emu
