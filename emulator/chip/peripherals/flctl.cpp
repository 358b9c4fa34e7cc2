// Flash controller: read control of both banks and the wait-state limits.
#include "peripherals/flctl.h"

#include <algorithm>
#include <cstdio>

namespace emu {

namespace {

// Bits 15:12 hold the wait states that waitStates() extracts; bits 3:0 are the read mode that
// readWithStatus mirrors.
constexpr std::uint32_t kRdCtlBits = 0x0000F03Fu;

// RD_MODE_STATUS (19:16) follows RD_MODE at once.
std::uint32_t readWithStatus(Flctl&, std::uint32_t stored) {
    // A stored 0x1003 reads as 0x31003. The status bits are made up on reading and never stored.
    return stored | ((stored & 0xFu) << 16);
}

}  // namespace

Flctl::Flctl(ClockTree& cs, const Pcm& pcm, UnmodelledNote note, Warning warn)
    : cs_(cs),
      pcm_(pcm),
      warn_(std::move(warn)),
      bank_("FLCTL", note,
            {
                {kPowerStat, 4, 0x00000087u, 0, 0},  // flash powered and ready
                {kBank0RdCtl, 4, 0, kRdCtlBits, 0, readWithStatus,
                 [](Flctl& f, std::uint32_t v) { f.readControlWritten(0, v); }},
                {kBank1RdCtl, 4, 0, kRdCtlBits, 0, readWithStatus,
                 [](Flctl& f, std::uint32_t v) { f.readControlWritten(1, v); }},
            }) {
    // A faster clock can break the limit without any write to this controller.
    cs_.addRateListener([this] { check(); });
}

double Flctl::maxMclkHz(unsigned waits, unsigned vcoreLevel) {
    // Normal read mode, from the device's recommended operating conditions.
    if (vcoreLevel == 0) {
        // At level 0 a second wait state gains nothing; at other levels the limit rises up to two.
        return waits == 0 ? 12e6 : 24e6;
    }
    return waits == 0 ? 16e6 : waits == 1 ? 32e6 : 48e6;
}

void Flctl::check() {
    const double mclk = cs_.mclkHz();
    // The bank with fewer wait states sets the limit: 2 and 1 count as 1.
    const unsigned waits = std::min(waitStates(0), waitStates(1));
    const double limit = maxMclkHz(waits, pcm_.vcoreLevel());
    // The factor leaves room for rounding in the computed rate, 24 Hz at 24 MHz. reset() does not
    // clear warned_, so the warning comes once per object.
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
    bank_.reset();
    announce(0);
    announce(1);
}

void Flctl::announce(unsigned bank) const {
    if (waitListener_) {
        waitListener_(bank, waitStates(bank));
    }
}

std::uint32_t Flctl::readControl(unsigned bank) const {
    return bank_.stored((bank & 1) != 0 ? kBank1RdCtl : kBank0RdCtl);
}

void Flctl::readControlWritten(unsigned bank, std::uint32_t value) {
    // announce takes the wait states from the bank and not from value, so the register must
    // already be stored when this hook runs.
    announce(bank);
    if (value & 0xFu) {
        bank_.note()("FLCTL (read margin or verify mode)", bank != 0 ? kBank1RdCtl : kBank0RdCtl,
                     value);
    }
    check();
}

}  // namespace emu
