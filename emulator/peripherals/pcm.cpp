// Power control: requested and current power mode, and the MCLK limit of the core voltage.
#include "peripherals/pcm.h"

#include <cstdio>
#include <string>

namespace emu {

namespace {

constexpr std::uint32_t kCtl0 = 0x00, kCtl1 = 0x04, kIe = 0x08, kIfg = 0x0C, kClrIfg = 0x10;
constexpr std::uint32_t kKey = 0x695A;
constexpr std::uint32_t kPmrBusy = 1u << 8;
// The flags this model keeps: LPM invalid transition and clock (bits 0 and 1),
// active-mode invalid transition (bit 2), DC-DC error (bit 6).
constexpr std::uint32_t kIfgMask = 0x47u;
constexpr std::uint32_t kAmInvalidTransition = 1u << 2;

}  // namespace

Pcm::Pcm(ClockTree& cs, UnmodelledNote note, Warning warn)
    : cs_(cs), note_(note), warn_(std::move(warn)) {
    cs_.addRateListener([this] { check(); });
}

Pcm::Pcm(Clock& clock, Transition transition, ClockTree& cs, UnmodelledNote note, Warning warn)
    : Pcm(cs, note, std::move(warn)) {
    clock_ = &clock;
    transition_ = transition;
}

unsigned Pcm::vcoreLevel() const {
    return currentMode_ & 1u;
}

// A refused request ends like a carried-out one, after the transition's time,
// but with the old level kept.
void Pcm::finish(unsigned mode, bool refused) {
    busy_ = false;
    if (refused) {
        ifg_ |= kAmInvalidTransition;
        ctl0_ = (ctl0_ & ~0x0Fu) | (currentMode_ & 0x0Fu);
        return;
    }
    currentMode_ = mode;
    check();
}

void Pcm::request(unsigned mode) {
    const std::uint64_t change = ++changes_;
    const bool refused = refusals_ < transition_.refuse;
    if (refused) {
        ++refusals_;
    }
    if (clock_ == nullptr || (transition_.duration == 0 && transition_.busyDelay == 0)) {
        finish(mode, refused);
        return;
    }
    busy_ = transition_.busyDelay == 0 && transition_.duration > 0;
    const Picos start = clock_->now();
    if (transition_.busyDelay > 0 && transition_.busyDelay < transition_.duration) {
        clock_->at(
            start + transition_.busyDelay,
            [this, change] {
                if (change == changes_) {
                    busy_ = true;
                }
            },
            Clock::Effect::registersOnly);
    }
    clock_->at(
        start + transition_.duration,
        [this, change, mode, refused] {
            if (change == changes_) {
                finish(mode, refused);
            }
        },
        Clock::Effect::registersOnly);
}

double Pcm::maxMclkHz(unsigned vcoreLevel) {
    return vcoreLevel == 0 ? 24e6 : 48e6;
}

void Pcm::check() {
    const double mclk = cs_.mclkHz();
    if (warned_ || mclk <= maxMclkHz(vcoreLevel()) * 1.000001) {
        return;
    }
    warned_ = true;
    char text[160];
    std::snprintf(text, sizeof text,
                  "MCLK %.3f MHz is above the %.0f MHz that core voltage level %u allows",
                  mclk / 1e6, maxMclkHz(vcoreLevel()) / 1e6, vcoreLevel());
    warn_(text);
}

void Pcm::reset() {
    ctl0_ = ctl1_ = 0xA5960000;
    currentMode_ = 0;
    busy_ = false;
    ie_ = ifg_ = 0;
    refusals_ = 0;
    ++changes_;  // a transition under way ends with nothing
}

std::uint32_t Pcm::read(std::uint32_t offset, unsigned /*size*/) {
    switch (offset) {
        // The key field reads back as 0xA596.
        case kCtl0:
            return 0xA5960000u | (ctl0_ & 0xFFu) | ((currentMode_ & 0x3Fu) << 8);
        case kCtl1:
            return 0xA5960000u | (ctl1_ & 0x07u) | (busy_ ? kPmrBusy : 0u);
        case kIe:
            return ie_;
        case kIfg:
            return ifg_;
        default:
            return 0;
    }
}

void Pcm::write(std::uint32_t offset, unsigned /*size*/, std::uint32_t value) {
    switch (offset) {
        case kCtl0:
        case kCtl1:
            if ((value >> 16) != kKey) {
                note_("PCM (write without key, ignored)", offset, value);
                return;
            }
            if (offset == kCtl0) {
                const unsigned amr = value & 0x0Fu;
                if (amr != 0 && amr != 1 && amr != 4 && amr != 5) {
                    note_("PCM CTL0 (low-frequency or unknown mode)", offset, value);
                }
                if ((value >> 4) & 0x0Fu) {
                    note_("PCM CTL0 (low-power mode request)", offset, value);
                }
                const bool changed = amr != (ctl0_ & 0x0Fu);
                ctl0_ = value;
                if (changed) {
                    request(amr);
                }
                check();
            } else {
                ctl1_ = value;
            }
            return;
        case kIe:
            if ((value & kIfgMask) != 0) {
                note_("PCM IE (interrupts are not modelled)", offset, value);
            }
            ie_ = value & kIfgMask;
            return;
        case kClrIfg:
            ifg_ &= ~value;
            return;
        default:
            note_(name(), offset, value);
            return;
    }
}

}  // namespace emu
