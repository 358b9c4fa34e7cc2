// The system control block's registers that compute what they read or act on
// a write: ICSR, SHCSR and AIRCR.
#include <utility>

#include "scs.h"

namespace emu {

// Builds what these registers show from the live pending, active and priority state on each read,
// so there is no second copy to keep in step; of SHCSR only the three fault enables are stored.
// Writes go the other way: ICSR's request bits change pending_ and refresh() follows, while AIRCR
// sets the priority grouping and may call the reset callback.
std::uint32_t SystemControl::icsr() const {
    std::uint32_t v = current_ & 0x1FF;
    if (activeCount() <= 1) {
        v |= 1u << 11;  // RETTOBASE
    }
    std::optional<unsigned> best;
    bool device = false;
    for (unsigned e = 0; e < kExceptions; ++e) {
        if (pending_[e] && isEnabled(e)) {
            // Strictly lower wins, so among equal priorities the lowest exception number stays
            // chosen.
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
    // The clear bits come after their set bits, so a write with both 28 and 27 leaves PendSV not
    // pending.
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
    // 0x05FA0304 sets group 3 and then asks for a reset; a partial write or a wrong key changes
    // nothing.
    if (mask == 0xFFFFFFFFu && (value >> 16) == 0x05FA) {  // VECTKEY
        prigroup_ = (value >> 8) & 7;
        if ((value & 4) != 0 && resetRequest_) {  // SYSRESETREQ
            resetRequest_();
        }
    }
}

}  // namespace emu
