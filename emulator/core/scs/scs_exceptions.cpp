// The exception state behind the interrupt controller and the system control
// block: priorities, pending and active exceptions, the device lines, which
// exception pre-empts, and how a fault escalates.
#include <algorithm>

#include "scs.h"

namespace emu {
namespace {

constexpr std::uint32_t kHfsrForced = 1u << 30;

}  // namespace

std::string exceptionName(unsigned exception) {
    switch (exception) {
        case kReset:
            return "Reset";
        case kNmi:
            return "NMI";
        case kHardFault:
            return "HardFault";
        case kMemManage:
            return "MemManage";
        case kBusFault:
            return "BusFault";
        case kUsageFault:
            return "UsageFault";
        case kSvCall:
            return "SVCall";
        case kDebugMonitor:
            return "DebugMonitor";
        case kPendSv:
            return "PendSV";
        case kSysTick:
            return "SysTick";
        default:
            break;
    }
    if (exception >= kFirstDeviceInterrupt) {
        return "IRQ " + std::to_string(exception - kFirstDeviceInterrupt);
    }
    return "exception " + std::to_string(exception);
}

int SystemControl::priority(unsigned exception) const {
    switch (exception) {
        case kReset:
            return -3;
        case kNmi:
            return -2;
        case kHardFault:
            return -1;
        default:
            return priority_[exception];
    }
}

int SystemControl::groupPriority(int p) const {
    if (p < 0) {
        return p;
    }
    return p & static_cast<int>((0xFFu << (prigroup_ + 1)) & 0xFFu);
}

bool SystemControl::isEnabled(unsigned exception) const {
    if (exception >= kFirstDeviceInterrupt) {
        return enabled_[exception - kFirstDeviceInterrupt];
    }
    return true;
}

void SystemControl::refresh() {
    bool any = false;
    for (unsigned e = 0; e < kExceptions && !any; ++e) {
        any = pending_[e] && isEnabled(e);
    }
    anyPending_ = any;
}

int SystemControl::executionPriority(bool primask, std::uint32_t basepri, bool faultmask) const {
    int level = kThreadPriority;
    for (unsigned e = 0; e < kExceptions; ++e) {
        if (active_[e]) {
            level = std::min(level, groupPriority(priority(e)));
        }
    }
    if ((basepri & kPriorityMask) != 0) {
        level = std::min(level, groupPriority(static_cast<int>(basepri & kPriorityMask)));
    }
    if (primask) {
        level = std::min(level, 0);
    }
    if (faultmask) {
        level = std::min(level, -1);
    }
    return level;
}

std::optional<unsigned> SystemControl::preempting(bool primask, std::uint32_t basepri,
                                                  bool faultmask) const {
    if (!anyPending_) {
        return std::nullopt;
    }
    std::optional<unsigned> best;
    for (unsigned e = 0; e < kExceptions; ++e) {
        if (pending_[e] && isEnabled(e) && (!best || priority(e) < priority(*best))) {
            best = e;
        }
    }
    if (best && groupPriority(priority(*best)) < executionPriority(primask, basepri, faultmask)) {
        return best;
    }
    return std::nullopt;
}

void SystemControl::activate(unsigned exception) {
    pending_[exception] = false;
    active_[exception] = true;
    refresh();
}

void SystemControl::deactivate(unsigned exception) {
    active_[exception] = false;
    if (exception >= kFirstDeviceInterrupt && lines_[exception - kFirstDeviceInterrupt]) {
        pending_[exception] = true;
    }
    refresh();
}

void SystemControl::setPending(unsigned exception) {
    pending_[exception] = true;
    refresh();
}

void SystemControl::setLine(unsigned n, bool high) {
    if (n >= kDeviceLines) {
        return;
    }
    const bool rising = high && !lines_[n];
    lines_[n] = high;
    // The controller latches a rising edge even while the handler runs, and a
    // high level whenever the handler is not running.
    if (rising || (high && !active_[kFirstDeviceInterrupt + n])) {
        pending_[kFirstDeviceInterrupt + n] = true;
        refresh();
    }
}

unsigned SystemControl::escalate(unsigned exception, std::uint32_t cfsrBits,
                                 int executionPriority) {
    cfsr_ |= cfsrBits;
    bool enabled = false;
    switch (exception) {
        case kMemManage:
            enabled = (shcsr_ & (1u << 16)) != 0;
            break;
        case kBusFault:
            enabled = (shcsr_ & (1u << 17)) != 0;
            break;
        case kUsageFault:
            enabled = (shcsr_ & (1u << 18)) != 0;
            break;
        default:
            break;
    }
    if (enabled && groupPriority(priority(exception)) < executionPriority) {
        return exception;
    }
    if (exception != kHardFault) {
        hfsr_ |= kHfsrForced;
    }
    if (executionPriority <= -1) {
        return 0;  // a fault where HardFault cannot run: lock-up
    }
    return kHardFault;
}

}  // namespace emu
