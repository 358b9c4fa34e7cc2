// Power control: requested and current power mode, and the MCLK limit of the core voltage.
#include "peripherals/pcm.h"

#include <cstdio>
#include <string>

namespace emu {

namespace {

// Answers the power control registers and carries out requests for a new power mode. A keyed CTL0
// write with a new AMR goes to request(), which decides at once whether to refuse it and has
// finish() run directly or from a clock event. Only a carried-out request or a reset changes
// currentMode_, which gives the core voltage level. check() compares MCLK with that level's limit
// after a mode change, a clock rate change and a keyed CTL0 write.
constexpr std::uint32_t kKey = 0x695A;
constexpr std::uint32_t kPmrBusy = 1u << 8;
// The flags this model keeps: LPM invalid transition and clock (bits 0 and 1),
// active-mode invalid transition (bit 2), DC-DC error (bit 6).
constexpr std::uint32_t kIfgMask = 0x47u;
constexpr std::uint32_t kAmInvalidTransition = 1u << 2;
constexpr std::uint32_t kResetCtl = 0xA5960000u;  // active mode LDO VCORE0

}  // namespace

// CTL0 and CTL1 take a write only with the key; their key field reads 0xA596.
// IFG is cleared through CLRIFG, which reads 0.
Pcm::Pcm(ClockTree& cs, UnmodelledNote note, Warning warn)
    : cs_(cs),
      warn_(std::move(warn)),
      bank_("PCM", note,
            {
                {kCtl0, 4, kResetCtl, 0, 0,
                 [](Pcm& p, std::uint32_t v) {
                     // The mode in force sits from bit 8 up: with mode 1 requested from mode 0,
                     // CTL0 reads 0xA5960001 during the change and 0xA5960101 after it.
                     return 0xA5960000u | (v & 0xFFu) | ((p.currentMode_ & 0x3Fu) << 8);
                 },
                 [](Pcm& p, std::uint32_t v) { p.writeControl0(v); }},
                {kCtl1, 4, kResetCtl, 0, 0,
                 [](Pcm& p, std::uint32_t v) {
                     return 0xA5960000u | (v & 0x07u) | (p.busy_ ? kPmrBusy : 0u);
                 },
                 [](Pcm& p, std::uint32_t v) { p.writeControl1(v); }},
                {kIe, 4, 0, kIfgMask, 0, nullptr,
                 [](Pcm& p, std::uint32_t v) {
                     if ((v & kIfgMask) != 0) {
                         p.bank_.note()("PCM IE (interrupts are not modelled)", kIe, v);
                     }
                 }},
                {kIfg, 4, 0, 0, 0},
                {kClrIfg, 4, 0, 0, 0, nullptr,
                 [](Pcm& p, std::uint32_t v) { p.bank_.store(kIfg, p.bank_.stored(kIfg) & ~v); }},
            }) {
    cs_.addRateListener([this] { check(); });
}

Pcm::Pcm(Clock& clock, Transition transition, ClockTree& cs, UnmodelledNote note, Warning warn)
    : Pcm(cs, note, std::move(warn)) {
    clock_ = &clock;
    transition_ = transition;
}

unsigned Pcm::vcoreLevel() const {
    // Modes 0 and 4 give level 0, modes 1 and 5 give level 1.
    return currentMode_ & 1u;
}

// A refused request ends like a carried-out one, after the transition's time,
// but with the old level kept.
void Pcm::finish(unsigned mode, bool refused) {
    busy_ = false;
    if (refused) {
        bank_.store(kIfg, bank_.stored(kIfg) | kAmInvalidTransition);
        // AMR goes back to the mode in force, so writing the refused mode again counts as a change
        // and makes a new request.
        bank_.store(kCtl0, (bank_.stored(kCtl0) & ~0x0Fu) | (currentMode_ & 0x0Fu));
        return;
    }
    currentMode_ = mode;
    check();
}

void Pcm::request(unsigned mode) {
    const std::uint64_t change = ++changes_;
    // With refuse at 2, the first two requests after a reset are refused and the third is carried
    // out.
    const bool refused = refusals_ < transition_.refuse;
    if (refused) {
        ++refusals_;
    }
    if (clock_ == nullptr || (transition_.duration == 0 && transition_.busyDelay == 0)) {
        finish(mode, refused);
        return;
    }
    // With a duration of 10 and a delay of 3, busy is set from 3 to 10 after the request; a delay
    // not shorter than the duration never sets it.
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
            // After a newer request or a reset changes_ has moved on, and this request ends
            // without effect.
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
    // The small factor keeps rounding in the clock rate from being reported. reset() leaves
    // warned_ set, so each object warns once.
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
    bank_.reset();
    currentMode_ = 0;
    busy_ = false;
    refusals_ = 0;
    ++changes_;  // a transition under way ends with nothing
}

void Pcm::writeControl0(std::uint32_t value) {
    if ((value >> 16) != kKey) {
        bank_.note()("PCM (write without key, ignored)", kCtl0, value);
        return;
    }
    const unsigned amr = value & 0x0Fu;
    if (amr != 0 && amr != 1 && amr != 4 && amr != 5) {
        bank_.note()("PCM CTL0 (low-frequency or unknown mode)", kCtl0, value);
    }
    if ((value >> 4) & 0x0Fu) {
        bank_.note()("PCM CTL0 (low-power mode request)", kCtl0, value);
    }
    // Compared with the stored AMR before that is overwritten, so repeating a request during its
    // transition does not restart it. The store has to come before request(), which may finish at
    // once and put the old AMR back.
    const bool changed = amr != (bank_.stored(kCtl0) & 0x0Fu);
    bank_.store(kCtl0, value);
    if (changed) {
        request(amr);
    }
    check();
}

void Pcm::writeControl1(std::uint32_t value) {
    if ((value >> 16) != kKey) {
        bank_.note()("PCM (write without key, ignored)", kCtl1, value);
        return;
    }
    bank_.store(kCtl1, value);
}

}  // namespace emu
