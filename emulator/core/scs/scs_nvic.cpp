// The interrupt controller's register words: enable, pending and active bits
// of the device lines, and the priority bytes (the device lines' and, through
// SHPR, the system handlers').
#include "scs.h"

namespace emu {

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

}  // namespace emu
