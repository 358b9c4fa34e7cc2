// Flash controller: read control of both banks and the wait-state limits.
#include "peripherals/flctl.h"

#include <algorithm>
#include <cstdio>

namespace emu {

namespace {

constexpr std::uint32_t kPowerStat = 0x00, kBank0RdCtl = 0x10, kBank1RdCtl = 0x14;

}  // namespace

Flctl::Flctl(ClockTree& cs, const Pcm& pcm, UnmodelledNote note, Warning warn)
    : cs_(cs), pcm_(pcm), note_(note), warn_(std::move(warn)) {
    cs_.addRateListener([this] { check(); });
}

double Flctl::maxMclkHz(unsigned waits, unsigned vcoreLevel) {
    // Normal read mode, from the device's recommended operating conditions.
    if (vcoreLevel == 0) {
        return waits == 0 ? 12e6 : 24e6;
    }
    return waits == 0 ? 16e6 : waits == 1 ? 32e6 : 48e6;
}

void Flctl::check() {
    const double mclk = cs_.mclkHz();
    const unsigned waits = std::min(waitStates(0), waitStates(1));
    const double limit = maxMclkHz(waits, pcm_.vcoreLevel());
    if (warned_ || mclk <= limit * 1.000001) {
        return;
    }
    warned_ = true;
    char text[160];
    std::snprintf(text, sizeof text,
                  "MCLK %.3f MHz is above the %.0f MHz that %u flash wait state%s allow%s",
                  mclk / 1e6, limit / 1e6, waits, waits == 1 ? "" : "s", waits == 1 ? "s" : "");
    warn_(text);
}

void Flctl::reset() {
    rdctl_[0] = rdctl_[1] = 0;
    announce(0);
    announce(1);
}

void Flctl::announce(unsigned bank) const {
    if (waitListener_) {
        waitListener_(bank, waitStates(bank));
    }
}

std::uint32_t Flctl::read(std::uint32_t offset, unsigned /*size*/) {
    switch (offset) {
        case kPowerStat:
            return 0x00000087u;  // flash powered and ready
        case kBank0RdCtl:
        case kBank1RdCtl: {
            // RD_MODE_STATUS (19:16) follows RD_MODE at once.
            const std::uint32_t v = rdctl_[offset == kBank1RdCtl ? 1 : 0];
            return v | ((v & 0xFu) << 16);
        }
        default:
            return 0;
    }
}

void Flctl::write(std::uint32_t offset, unsigned /*size*/, std::uint32_t value) {
    switch (offset) {
        case kBank0RdCtl:
        case kBank1RdCtl:
            rdctl_[offset == kBank1RdCtl ? 1 : 0] = value & 0x0000F03Fu;
            announce(offset == kBank1RdCtl ? 1 : 0);
            if (value & 0xFu) {
                note_("FLCTL (read margin or verify mode)", offset,
                                          value);
            }
            check();
            return;
        default:
            note_(name(), offset, value);
            return;
    }
}

}  // namespace emu
