// Clock system: DCO frequency from the calibration formula, clock selection
// and dividers, and the TLV calibration block the formula's constants come from.
#include "peripherals/cs.h"

#include <bit>
#include <cmath>
#include <cstdio>

namespace emu {

namespace {

constexpr std::uint32_t kUnlock = 0x695A;

constexpr double kLfxtHz = 32768.0;  // the LaunchPad's crystal (REFO stands in when it is off)
constexpr double kVloHz = 9400.0;
constexpr double kModHz = 24'000'000.0;

// Calibration constants published in the TLV block (internal and external resistor).
constexpr std::uint32_t kIrFcal04 = 600, kIrFcal5 = 610;
constexpr float kIrK04 = 0.02f, kIrK5 = 0.021f;
constexpr std::uint32_t kErFcal04 = 560, kErFcal5 = 570;
constexpr float kErK04 = 0.018f, kErK5 = 0.019f;

constexpr std::uint32_t kTlvEndTag = 0x0BD0E11D;
constexpr std::size_t kTlvSize = 0x100;

}  // namespace

// KEY reads 0x695A unlocked, else 0xA596; STAT every clock and oscillator on
// and ready; IFG no oscillator faults (CLRIFG and SETIFG have none to clear or
// inject). While locked no write but KEY's reaches the registers.
ClockSystem::ClockSystem(Clock& clock, UnmodelledNote note)
    : clock_(clock),
      note_(note),
      bank_(
          "CS", note,
          {
              {kKey, 4, 0, 0, 0,
               [](ClockSystem& c, std::uint32_t) { return c.key_ == kUnlock ? kUnlock : 0xA596u; },
               [](ClockSystem& c, std::uint32_t v) { c.key_ = v & 0xFFFFu; }},
              {kCtl0, 4, 0x00010000u, 0x00C703FFu, 0, nullptr,
               [](ClockSystem& c, std::uint32_t v) {
                   c.checkDcoRange();
                   c.written(kCtl0, v);
               }},
              {kCtl1, 4, 0x00000033u, 0x77770777u, 0, nullptr,
               [](ClockSystem& c, std::uint32_t v) { c.written(kCtl1, v); }},
              {kCtl2, 4, 0x00010003u, 0xFFFFFFFFu, 0, nullptr,
               [](ClockSystem& c, std::uint32_t v) { c.written(kCtl2, v); }},
              {kCtl3, 4, 0x00000BBBu, 0xFFFFFFFFu, 0, nullptr,
               [](ClockSystem& c, std::uint32_t v) { c.written(kCtl3, v); }},
              {kClken, 4, 0x0000000Fu, 0xFFFFFFFFu, 0, nullptr,
               [](ClockSystem& c, std::uint32_t v) { c.written(kClken, v); }},
              {kStat, 4, 0x1FFF00B3u, 0, 0},
              {kIe, 4, 0, 0xFFFFFFFFu, 0, nullptr,
               [](ClockSystem& c, std::uint32_t v) { c.written(kIe, v); }},
              {kIfg, 4, 0, 0, 0},
              {kClrIfg, 4, 0, 0, 0, nullptr,
               [](ClockSystem& c, std::uint32_t v) { c.written(kClrIfg, v); }},
              {kSetIfg, 4, 0, 0, 0, nullptr,
               [](ClockSystem& c, std::uint32_t v) { c.written(kSetIfg, v); }},
              {kDcoErCal0, 4, 0x01000000u, 0xFFFFFFFFu, 0, nullptr,
               [](ClockSystem& c, std::uint32_t v) { c.written(kDcoErCal0, v); }},
              {kDcoErCal1, 4, 0x00000100u, 0xFFFFFFFFu, 0, nullptr,
               [](ClockSystem& c, std::uint32_t v) { c.written(kDcoErCal1, v); }},
          }) {
    ratesMayHaveChanged();
}

std::uint32_t ClockSystem::ctl0() const {
    return bank_.stored(kCtl0);
}

std::uint32_t ClockSystem::ctl1() const {
    return bank_.stored(kCtl1);
}

void ClockSystem::setDcoError(double percent) {
    dcoScale_ = 1.0 + percent / 100.0;
    ratesMayHaveChanged();
}

// Range r spans a factor of two around its centre, 1.5 MHz << r: from 1 MHz << r
// to 2 MHz << r.
void ClockSystem::checkDcoRange() {
    const unsigned rsel = (ctl0() >> 16) & 7u;
    if (rangeReported_ || !limitReport_ || rsel > 5) {
        return;
    }
    const double low = 1e6 * static_cast<double>(1u << rsel), high = 2.0 * low;
    const double f = dcoHz();
    if (f >= low * 0.999999 && f <= high * 1.000001) {
        return;
    }
    rangeReported_ = true;
    char text[160];
    std::snprintf(text, sizeof text,
                  "DCO at %.3f MHz is outside range %u (%.0f to %.0f MHz): DCOTUNE %d", f / 1e6,
                  rsel, low / 1e6, high / 1e6,
                  (ctl0() & 0x200u) ? static_cast<int>(ctl0() & 0x3FFu) - 0x400
                                    : static_cast<int>(ctl0() & 0x3FFu));
    limitReport_(text);
}

double ClockSystem::dcoFrequency(unsigned rsel, int tune, bool externalResistor) {
    static constexpr double kCentre[] = {1.5e6, 3e6, 6e6, 12e6, 24e6, 48e6};
    const unsigned range = rsel > 5 ? 5 : rsel;
    const bool top = range == 5;
    const double fcal =
        externalResistor ? (top ? kErFcal5 : kErFcal04) : (top ? kIrFcal5 : kIrFcal04);
    const double k = externalResistor ? (top ? kErK5 : kErK04) : (top ? kIrK5 : kIrK04);
    // f = f_centre / (1 - (K * N) / (8 * (1 + K * (768 - FCAL))))
    const double denom = 8.0 * (1.0 + k * (768.0 - fcal));
    return kCentre[range] / (1.0 - (k * tune) / denom);
}

std::vector<std::uint8_t> ClockSystem::tlvImage() {
    std::vector<std::uint8_t> image(kTlvSize, 0);
    auto put = [&](std::uint32_t offset, std::uint32_t word) {
        for (unsigned i = 0; i < 4; ++i) {
            image[offset + i] = static_cast<std::uint8_t>(word >> (8 * i));
        }
    };
    put(0x04, 0x0000000B);  // device info tag
    put(0x08, 0x00000004);  // its length in words
    put(0x0C, 0x0000A000);  // device ID
    put(0x10, 0x00000043);  // hardware revision
    put(0x1C, 0x0000000C);  // die record tag
    put(0x20, 0x00000008);
    put(kTlvCsCalTag, 0x00000003);
    put(kTlvCsCalLen, 0x00000010);
    put(kTlvDcoIrFcalRsel04, kIrFcal04);
    put(kTlvDcoIrFcalRsel5, kIrFcal5);
    put(kTlvDcoIrConstKRsel04, std::bit_cast<std::uint32_t>(kIrK04));
    put(kTlvDcoIrConstKRsel5, std::bit_cast<std::uint32_t>(kIrK5));
    put(kTlvDcoErFcalRsel04, kErFcal04);
    put(kTlvDcoErFcalRsel5, kErFcal5);
    put(kTlvDcoErConstKRsel04, std::bit_cast<std::uint32_t>(kErK04));
    put(kTlvDcoErConstKRsel5, std::bit_cast<std::uint32_t>(kErK5));
    put(0x8C, kTlvEndTag);
    return image;
}

double ClockSystem::dcoHz() const {
    const unsigned rsel = (ctl0() >> 16) & 7u;
    // DCOTUNE is a signed 10-bit field.
    int tune = static_cast<int>(ctl0() & 0x3FFu);
    if (tune & 0x200) {
        tune -= 0x400;
    }
    return dcoFrequency(rsel, tune, (ctl0() & (1u << 22)) != 0) * dcoScale_;
}

double ClockSystem::sourceHz(unsigned sel) const {
    switch (sel) {
        case 0:
            return kLfxtHz;
        case 1:
            return kVloHz;
        case 2:
            return kLfxtHz;  // REFO at its reset 32.768 kHz
        case 3:
            return dcoHz();
        case 4:
            return kModHz;
        default:
            return 0.0;  // HFXT (no crystal fitted) or reserved
    }
}

double ClockSystem::mclkHz() const {
    return sourceHz(ctl1() & 7u) / static_cast<double>(1u << ((ctl1() >> 16) & 7u));
}

double ClockSystem::hsmclkHz() const {
    return sourceHz((ctl1() >> 4) & 7u) / static_cast<double>(1u << ((ctl1() >> 20) & 7u));
}

double ClockSystem::smclkHz() const {
    return sourceHz((ctl1() >> 4) & 7u) / static_cast<double>(1u << ((ctl1() >> 28) & 7u));
}

double ClockSystem::aclkHz() const {
    const unsigned sel = (ctl1() >> 8) & 7u;
    return sourceHz(sel > 2 ? 2 : sel) / static_cast<double>(1u << ((ctl1() >> 24) & 7u));
}

void ClockSystem::ratesMayHaveChanged() {
    const double m = mclkHz(), s = smclkHz(), h = hsmclkHz(), a = aclkHz();
    if (m != lastMclk_ && m > 0.0) {
        clock_.setMclkHz(m);
    }
    const bool changed = m != lastMclk_ || s != lastSmclk_ || h != lastHsmclk_ || a != lastAclk_;
    lastMclk_ = m;
    lastSmclk_ = s;
    lastHsmclk_ = h;
    lastAclk_ = a;
    if (changed) {
        for (auto& fn : listeners_) {
            fn();
        }
    }
}

void ClockSystem::reset() {
    key_ = 0xA596;
    bank_.reset();
    ratesMayHaveChanged();
}

void ClockSystem::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    if (offset != kKey && key_ != kUnlock) {
        // The chip ignores writes while the clock system is locked.
        note_("CS (write while locked, ignored)", offset, value);
        return;
    }
    bank_.write(*this, offset, size, value);
}

void ClockSystem::written(std::uint32_t offset, std::uint32_t value) {
    const unsigned selm = ctl1() & 7u, sels = (ctl1() >> 4) & 7u;
    if (selm > 4 || sels > 4) {
        note_("CS CTL1 (clock source without an oscillator)", offset, value);
    }
    ratesMayHaveChanged();
}

}  // namespace emu
