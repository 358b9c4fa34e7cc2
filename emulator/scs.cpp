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

SystemControl::SystemControl(UnmodelledReporter& reporter) : reporter_(reporter) {
    reset();  // the registers' reset values come from the table
}

void SystemControl::reset() {
    pending_.reset();
    active_.reset();
    enabled_.reset();
    priority_.fill(0);
    current_ = 0;
    for (const Register& r : registers()) {
        if (r.field != nullptr) {
            this->*(r.field) = r.reset;
        }
    }
    prigroup_ = shcsr_ = cfsr_ = hfsr_ = 0;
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

std::uint32_t SystemControl::lineWord(const std::bitset<kDeviceLines>& bits, unsigned word) const {
    std::uint32_t v = 0;
    for (unsigned b = 0; b < 32 && word * 32 + b < kDeviceLines; ++b) {
        v |= bits[word * 32 + b] ? 1u << b : 0u;
    }
    return v;
}

std::uint32_t SystemControl::activeWord(unsigned word) const {
    std::uint32_t v = 0;
    for (unsigned b = 0; b < 32 && word * 32 + b < kDeviceLines; ++b) {
        v |= active_[kFirstDeviceInterrupt + word * 32 + b] ? 1u << b : 0u;
    }
    return v;
}

void SystemControl::setLineBits(unsigned word, std::uint32_t bits, bool enable, bool pend,
                                bool clearPend) {
    for (unsigned b = 0; b < 32 && word * 32 + b < kDeviceLines; ++b) {
        if ((bits & (1u << b)) == 0) {
            continue;
        }
        const unsigned n = word * 32 + b, e = kFirstDeviceInterrupt + n;
        if (!pend && !clearPend) {
            enabled_[n] = enable;
        } else if (pend) {
            pending_[e] = true;
        } else {
            // A line still high and not being handled is pending again at once.
            pending_[e] = lines_[n] && !active_[e];
        }
    }
    refresh();
}

std::uint32_t SystemControl::priorityWord(unsigned firstException) const {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(priority_[firstException + i]) << (8 * i);
    }
    return v;
}

void SystemControl::setPriorityBytes(unsigned firstException, std::uint32_t v, std::uint32_t mask) {
    for (unsigned i = 0; i < 4; ++i) {
        if (mask & (0xFFu << (8 * i))) {
            priority_[firstException + i] =
                static_cast<std::uint8_t>((v >> (8 * i)) & kPriorityMask);
        }
    }
}

std::uint32_t SystemControl::icsr() const {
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
        v |= (*best & 0x1FF) << 12;  // VECTPENDING
    }
    v |= device ? 1u << 22 : 0u;  // ISRPENDING
    v |= pending_[kSysTick] ? 1u << 26 : 0u;
    v |= pending_[kPendSv] ? 1u << 28 : 0u;
    v |= pending_[kNmi] ? 1u << 31 : 0u;
    return v;
}

void SystemControl::writeIcsr(std::uint32_t v) {
    const std::pair<unsigned, std::pair<unsigned, bool>> bits[] = {
        {31, {kNmi, true}},     {28, {kPendSv, true}},   {27, {kPendSv, false}},
        {26, {kSysTick, true}}, {25, {kSysTick, false}},
    };
    for (const auto& [bit, what] : bits) {
        if (v & (1u << bit)) {
            pending_[what.first] = what.second;
        }
    }
    refresh();
}

std::uint32_t SystemControl::shcsr() const {
    std::uint32_t v = shcsr_ & 0x00070000;  // the fault handlers' enables
    const std::pair<unsigned, unsigned> active[] = {
        {kMemManage, 0},    {kBusFault, 1}, {kUsageFault, 3}, {kSvCall, 7},
        {kDebugMonitor, 8}, {kPendSv, 10},  {kSysTick, 11}};
    for (auto [e, bit] : active) {
        v |= active_[e] ? 1u << bit : 0u;
    }
    const std::pair<unsigned, unsigned> pending[] = {
        {kUsageFault, 12}, {kMemManage, 13}, {kBusFault, 14}, {kSvCall, 15}};
    for (auto [e, bit] : pending) {
        v |= pending_[e] ? 1u << bit : 0u;
    }
    return v;
}

void SystemControl::writeAircr(std::uint32_t value, std::uint32_t mask) {
    if (mask == 0xFFFFFFFFu && (value >> 16) == 0x05FA) {  // VECTKEY
        prigroup_ = (value >> 8) & 7;
        if ((value & 4) != 0 && resetRequest_) {  // SYSRESETREQ
            resetRequest_();
        }
    }
}

// The registers the firmware may touch; any other offset reads 0 and a write to
// it is reported as unmodelled.
const std::vector<SystemControl::Register>& SystemControl::registers() {
    using S = SystemControl;
    constexpr auto none = nullptr;
    static const std::vector<Register> table = {
        {kIctr, 4, 1, none, 0, [](const S&, std::uint32_t) { return 1u; }, none},  // 64 lines
        {kActlr, 4, 0, &S::actlr_, 0xFFFFFFFFu, none, none},
        {kIser, 8, 0, none, 0,
         [](const S& s, std::uint32_t o) { return s.lineWord(s.enabled_, (o - kIser) / 4); },
         [](S& s, std::uint32_t o, std::uint32_t v, std::uint32_t) {
             s.setLineBits((o - kIser) / 4, v, true, false, false);
         }},
        {kIcer, 8, 0, none, 0,
         [](const S& s, std::uint32_t o) { return s.lineWord(s.enabled_, (o - kIcer) / 4); },
         [](S& s, std::uint32_t o, std::uint32_t v, std::uint32_t) {
             s.setLineBits((o - kIcer) / 4, v, false, false, false);
         }},
        {kIspr, 8, 0, none, 0,
         [](const S& s, std::uint32_t o) { return s.pendingWord((o - kIspr) / 4); },
         [](S& s, std::uint32_t o, std::uint32_t v, std::uint32_t) {
             s.setLineBits((o - kIspr) / 4, v, false, true, false);
         }},
        {kIcpr, 8, 0, none, 0,
         [](const S& s, std::uint32_t o) { return s.pendingWord((o - kIcpr) / 4); },
         [](S& s, std::uint32_t o, std::uint32_t v, std::uint32_t) {
             s.setLineBits((o - kIcpr) / 4, v, false, false, true);
         }},
        {kIabr, 8, 0, none, 0,
         [](const S& s, std::uint32_t o) { return s.activeWord((o - kIabr) / 4); }, none},
        {kIpr, kIprEnd - kIpr, 0, none, 0,
         [](const S& s, std::uint32_t o) {
             return s.priorityWord(kFirstDeviceInterrupt + o - kIpr);
         },
         [](S& s, std::uint32_t o, std::uint32_t v, std::uint32_t m) {
             s.setPriorityBytes(kFirstDeviceInterrupt + o - kIpr, v, m);
         }},
        {kCpuid, 4, kCpuidValue, none, 0, [](const S&, std::uint32_t) { return kCpuidValue; },
         none},
        {kIcsr, 4, 0, none, 0, [](const S& s, std::uint32_t) { return s.icsr(); },
         [](S& s, std::uint32_t, std::uint32_t v, std::uint32_t) { s.writeIcsr(v); }},
        {kVtor, 4, 0, &S::vtor_, 0xFFFFFF80u, none, none},
        {kAircr, 4, 0xFA050000u, none, 0,
         [](const S& s, std::uint32_t) { return 0xFA050000u | (s.prigroup_ << 8); },
         [](S& s, std::uint32_t, std::uint32_t v, std::uint32_t m) { s.writeAircr(v, m); }},
        {kScr, 4, 0, &S::scr_, 0xFFFFFFFFu, none, none},
        {kCcr, 4, 0x00000200, &S::ccr_, 0xFFFFFFFFu, none, none},  // STKALIGN
        {kShpr, kShprEnd - kShpr, 0, none, 0,
         [](const S& s, std::uint32_t o) { return s.priorityWord(kMemManage + o - kShpr); },
         [](S& s, std::uint32_t o, std::uint32_t v, std::uint32_t m) {
             s.setPriorityBytes(kMemManage + o - kShpr, v, m);
         }},
        {kShcsr, 4, 0, none, 0, [](const S& s, std::uint32_t) { return s.shcsr(); },
         [](S& s, std::uint32_t, std::uint32_t v, std::uint32_t m) {
             s.shcsr_ = (s.shcsr_ & ~(m & 0x00070000u)) | (v & 0x00070000u);
         }},
        // The fault status registers clear the bits written as one.
        {kCfsr, 4, 0, none, 0, [](const S& s, std::uint32_t) { return s.cfsr_; },
         [](S& s, std::uint32_t, std::uint32_t v, std::uint32_t) { s.cfsr_ &= ~v; }},
        {kHfsr, 4, 0, none, 0, [](const S& s, std::uint32_t) { return s.hfsr_; },
         [](S& s, std::uint32_t, std::uint32_t v, std::uint32_t) { s.hfsr_ &= ~v; }},
        {kDfsr, 4, 0, none, 0, [](const S&, std::uint32_t) { return 0u; }, none},
        {kMmfar, 4, 0, &S::mmfar_, 0xFFFFFFFFu, none, none},
        {kBfar, 4, 0, &S::bfar_, 0xFFFFFFFFu, none, none},
        {kAfsr, 4, 0, none, 0, [](const S&, std::uint32_t) { return 0u; }, none},
        {kCpacr, 4, 0, &S::cpacr_, 0xFFFFFFFFu, none, none},
        {kStir, 4, 0, none, 0, [](const S&, std::uint32_t) { return 0u; },
         [](S& s, std::uint32_t, std::uint32_t v, std::uint32_t) {
             if ((v & 0x1FF) < kDeviceLines) {
                 s.setPending(kFirstDeviceInterrupt + (v & 0x1FF));
             }
         }},
        {kFpccr, 4, 0xC0000000u, &S::fpccr_, 0xFFFFFFFFu, none, none},  // ASPEN, LSPEN
        {kFpcar, 4, 0, &S::fpcar_, 0xFFFFFFFFu, none, none},
        {kFpdscr, 4, 0, &S::fpdscr_, 0xFFFFFFFFu, none, none},
    };
    return table;
}

const SystemControl::Register* SystemControl::registerAt(std::uint32_t offset) {
    for (const Register& r : registers()) {
        if (offset - r.offset < r.bytes) {
            return &r;
        }
    }
    return nullptr;
}

std::uint32_t SystemControl::readWord(std::uint32_t offset) const {
    const Register* r = registerAt(offset);
    if (r == nullptr) {
        return 0;
    }
    return r->field != nullptr ? this->*(r->field) : r->read(*this, offset);
}

void SystemControl::writeWord(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) {
    const Register* r = registerAt(offset);
    if (r == nullptr || (r->field == nullptr && r->write == nullptr)) {
        reporter_.unmodelledWrite(name(), kBase + offset, value);
        return;
    }
    if (r->field != nullptr) {
        std::uint32_t& reg = this->*(r->field);
        const std::uint32_t changed = mask & r->writable;
        reg = (reg & ~changed) | (value & changed);
        return;
    }
    r->write(*this, offset, value & mask, mask);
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
