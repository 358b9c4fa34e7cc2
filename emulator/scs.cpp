// Interrupt controller and system control block registers, and the exception
// state (pending, active, priorities) behind them.
#include "scs.h"

#include <algorithm>
#include <utility>

namespace emu {
namespace {

// Register offsets inside the system control space.
constexpr std::uint32_t kIctr = 0x004, kActlr = 0x008;
constexpr std::uint32_t kIser = 0x100, kIcer = 0x180, kIspr = 0x200, kIcpr = 0x280, kIabr = 0x300;
constexpr std::uint32_t kIpr = 0x400, kIprEnd = 0x440;
constexpr std::uint32_t kCpuid = 0xD00, kIcsr = 0xD04, kVtor = 0xD08, kAircr = 0xD0C, kScr = 0xD10,
                        kCcr = 0xD14, kShpr = 0xD18, kShprEnd = 0xD24, kShcsr = 0xD24,
                        kCfsr = 0xD28, kHfsr = 0xD2C, kDfsr = 0xD30, kMmfar = 0xD34, kBfar = 0xD38,
                        kAfsr = 0xD3C, kCpacr = 0xD88, kStir = 0xF00, kFpccr = 0xF34,
                        kFpcar = 0xF38, kFpdscr = 0xF3C;

constexpr std::uint32_t kCpuidValue = 0x410FC241;  // Cortex-M4 r0p1
constexpr std::uint8_t kPriorityMask =
    static_cast<std::uint8_t>(0xFF << (8 - SystemControl::kPriorityBits));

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

SystemControl::SystemControl(UnmodelledReporter& reporter) : reporter_(reporter) {}

void SystemControl::reset() {
    pending_.reset();
    active_.reset();
    enabled_.reset();
    priority_.fill(0);
    current_ = 0;
    vtor_ = prigroup_ = scr_ = shcsr_ = 0;
    ccr_ = 0x00000200;
    cfsr_ = hfsr_ = mmfar_ = bfar_ = 0;
    cpacr_ = 0;
    fpccr_ = 0xC0000000;
    fpcar_ = fpdscr_ = actlr_ = 0;
    refresh();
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

std::uint32_t SystemControl::pendingWord(unsigned word) const {
    std::uint32_t v = 0;
    for (unsigned b = 0; b < 32; ++b) {
        if (pending_[kFirstDeviceInterrupt + word * 32 + b]) {
            v |= 1u << b;
        }
    }
    return v;
}

std::uint32_t SystemControl::readWord(std::uint32_t offset) const {
    auto lineWord = [&](const auto& bits, std::uint32_t base) {
        const unsigned word = (offset - base) / 4;
        std::uint32_t v = 0;
        for (unsigned b = 0; b < 32 && word * 32 + b < kDeviceLines; ++b) {
            if (bits[word * 32 + b]) {
                v |= 1u << b;
            }
        }
        return v;
    };
    if (offset >= kIser && offset < kIser + 8)
        return lineWord(enabled_, kIser);
    if (offset >= kIcer && offset < kIcer + 8)
        return lineWord(enabled_, kIcer);
    if (offset >= kIspr && offset < kIspr + 8)
        return pendingWord((offset - kIspr) / 4);
    if (offset >= kIcpr && offset < kIcpr + 8)
        return pendingWord((offset - kIcpr) / 4);
    if (offset >= kIabr && offset < kIabr + 8) {
        const unsigned word = (offset - kIabr) / 4;
        std::uint32_t v = 0;
        for (unsigned b = 0; b < 32; ++b) {
            if (active_[kFirstDeviceInterrupt + word * 32 + b]) {
                v |= 1u << b;
            }
        }
        return v;
    }
    auto priorityWord = [&](unsigned firstException) {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < 4; ++i) {
            v |= static_cast<std::uint32_t>(priority_[firstException + i]) << (8 * i);
        }
        return v;
    };
    if (offset >= kIpr && offset < kIprEnd) {
        return priorityWord(kFirstDeviceInterrupt + (offset - kIpr));
    }
    if (offset >= kShpr && offset < kShprEnd) {
        return priorityWord(kMemManage + (offset - kShpr));
    }
    switch (offset) {
        case kIctr:
            return 1;  // up to 64 lines
        case kActlr:
            return actlr_;
        case kCpuid:
            return kCpuidValue;
        case kIcsr: {
            std::uint32_t v = current_ & 0x1FF;
            if (activeCount() <= 1) {
                v |= 1u << 11;  // RETTOBASE
            }
            std::optional<unsigned> best;
            bool device = false;
            for (unsigned e = 0; e < kExceptions; ++e) {
                if (pending_[e] && isEnabled(e)) {
                    if (!best || priority(e) < priority(*best)) {
                        best = e;
                    }
                    device = device || e >= kFirstDeviceInterrupt;
                }
            }
            if (best) {
                v |= (*best & 0x1FF) << 12;
            }
            if (device) {
                v |= 1u << 22;
            }
            if (pending_[kSysTick])
                v |= 1u << 26;
            if (pending_[kPendSv])
                v |= 1u << 28;
            if (pending_[kNmi])
                v |= 1u << 31;
            return v;
        }
        case kVtor:
            return vtor_;
        case kAircr:
            return 0xFA050000u | (prigroup_ << 8);
        case kScr:
            return scr_;
        case kCcr:
            return ccr_;
        case kShcsr: {
            std::uint32_t v = shcsr_ & 0x00070000;
            const std::pair<unsigned, unsigned> act[] = {
                {kMemManage, 0},    {kBusFault, 1}, {kUsageFault, 3}, {kSvCall, 7},
                {kDebugMonitor, 8}, {kPendSv, 10},  {kSysTick, 11}};
            for (auto [e, bit] : act) {
                if (active_[e])
                    v |= 1u << bit;
            }
            if (pending_[kUsageFault])
                v |= 1u << 12;
            if (pending_[kMemManage])
                v |= 1u << 13;
            if (pending_[kBusFault])
                v |= 1u << 14;
            if (pending_[kSvCall])
                v |= 1u << 15;
            return v;
        }
        case kCfsr:
            return cfsr_;
        case kHfsr:
            return hfsr_;
        case kDfsr:
            return 0;
        case kMmfar:
            return mmfar_;
        case kBfar:
            return bfar_;
        case kAfsr:
            return 0;
        case kCpacr:
            return cpacr_;
        case kFpccr:
            return fpccr_;
        case kFpcar:
            return fpcar_;
        case kFpdscr:
            return fpdscr_;
        default:
            return 0;
    }
}

void SystemControl::writeWord(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) {
    const std::uint32_t v = value & mask;
    auto merge = [&](std::uint32_t& reg) { reg = (reg & ~mask) | v; };
    auto lineBits = [&](std::uint32_t base, auto&& apply) {
        const unsigned word = (offset - base) / 4;
        for (unsigned b = 0; b < 32 && word * 32 + b < kDeviceLines; ++b) {
            if (v & (1u << b)) {
                apply(word * 32 + b);
            }
        }
        refresh();
    };
    if (offset >= kIser && offset < kIser + 8) {
        return lineBits(kIser, [&](unsigned n) { enabled_[n] = true; });
    }
    if (offset >= kIcer && offset < kIcer + 8) {
        return lineBits(kIcer, [&](unsigned n) { enabled_[n] = false; });
    }
    if (offset >= kIspr && offset < kIspr + 8) {
        return lineBits(kIspr, [&](unsigned n) { pending_[kFirstDeviceInterrupt + n] = true; });
    }
    if (offset >= kIcpr && offset < kIcpr + 8) {
        // A line still high and not being handled is pending again at once.
        return lineBits(kIcpr, [&](unsigned n) {
            pending_[kFirstDeviceInterrupt + n] = lines_[n] && !active_[kFirstDeviceInterrupt + n];
        });
    }
    auto priorityBytes = [&](unsigned firstException) {
        for (unsigned i = 0; i < 4; ++i) {
            if (mask & (0xFFu << (8 * i))) {
                priority_[firstException + i] =
                    static_cast<std::uint8_t>((v >> (8 * i)) & kPriorityMask);
            }
        }
    };
    if (offset >= kIpr && offset < kIprEnd) {
        return priorityBytes(kFirstDeviceInterrupt + (offset - kIpr));
    }
    if (offset >= kShpr && offset < kShprEnd) {
        return priorityBytes(kMemManage + (offset - kShpr));
    }
    switch (offset) {
        case kActlr:
            merge(actlr_);
            return;
        case kIcsr:
            if (v & (1u << 31))
                pending_[kNmi] = true;
            if (v & (1u << 28))
                pending_[kPendSv] = true;
            if (v & (1u << 27))
                pending_[kPendSv] = false;
            if (v & (1u << 26))
                pending_[kSysTick] = true;
            if (v & (1u << 25))
                pending_[kSysTick] = false;
            refresh();
            return;
        case kVtor:
            merge(vtor_);
            vtor_ &= 0xFFFFFF80u;
            return;
        case kAircr:
            if (mask == 0xFFFFFFFFu && (value >> 16) == 0x05FA) {
                prigroup_ = (value >> 8) & 7;
                if ((value & 4) != 0 && resetRequest_) {
                    resetRequest_();
                }
            }
            return;
        case kScr:
            merge(scr_);
            return;
        case kCcr:
            merge(ccr_);
            return;
        case kShcsr:
            shcsr_ = (shcsr_ & ~(mask & 0x00070000)) | (v & 0x00070000);
            return;
        case kCfsr:
            cfsr_ &= ~v;
            return;
        case kHfsr:
            hfsr_ &= ~v;
            return;
        case kMmfar:
            merge(mmfar_);
            return;
        case kBfar:
            merge(bfar_);
            return;
        case kCpacr:
            merge(cpacr_);
            return;
        case kStir:
            if ((v & 0x1FF) < kDeviceLines) {
                setPending(kFirstDeviceInterrupt + (v & 0x1FF));
            }
            return;
        case kFpccr:
            merge(fpccr_);
            return;
        case kFpcar:
            merge(fpcar_);
            return;
        case kFpdscr:
            merge(fpdscr_);
            return;
        default:
            reporter_.unmodelledWrite(name(), kBase + offset, value);
            return;
    }
}

std::uint32_t SystemControl::read(std::uint32_t offset, unsigned size) {
    const unsigned shift = 8 * (offset & 3);
    const std::uint32_t word = readWord(offset & ~3u) >> shift;
    return size >= 4 ? word : word & ((1u << (8 * size)) - 1);
}

void SystemControl::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    const unsigned shift = 8 * (offset & 3);
    const std::uint32_t mask = size >= 4 ? 0xFFFFFFFFu : (((1u << (8 * size)) - 1) << shift);
    writeWord(offset & ~3u, value << shift, mask);
}

}  // namespace emu
