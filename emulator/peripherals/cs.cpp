// Clock system: DCO frequency from the calibration formula, clock selection
// and dividers, and the TLV calibration block the formula's constants come from.
#include "peripherals/cs.h"

#include <bit>
#include <cmath>
#include <cstdio>

namespace emu {

namespace {

constexpr std::uint32_t kKey = 0x00, kCtl0 = 0x04, kCtl1 = 0x08, kCtl2 = 0x0C, kCtl3 = 0x10,
                        kClken = 0x30, kStat = 0x34, kIe = 0x40, kIfg = 0x48, kClrIfg = 0x50,
                        kSetIfg = 0x58, kDcoErCal0 = 0x60, kDcoErCal1 = 0x64;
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

ClockSystem::ClockSystem(Clock& clock, UnmodelledNote note) : clock_(clock), note_(note) {
    ratesMayHaveChanged();
}

void ClockSystem::setDcoError(double percent) {
    dcoScale_ = 1.0 + percent / 100.0;
    ratesMayHaveChanged();
}

// Range r spans a factor of two around its centre, 1.5 MHz << r: from 1 MHz << r
// to 2 MHz << r.
void ClockSystem::checkDcoRange() {
    const unsigned rsel = (ctl0_ >> 16) & 7u;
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
                  (ctl0_ & 0x200u) ? static_cast<int>(ctl0_ & 0x3FFu) - 0x400
                                   : static_cast<int>(ctl0_ & 0x3FFu));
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
    const unsigned rsel = (ctl0_ >> 16) & 7u;
    // DCOTUNE is a signed 10-bit field.
    int tune = static_cast<int>(ctl0_ & 0x3FFu);
    if (tune & 0x200) {
        tune -= 0x400;
    }
    return dcoFrequency(rsel, tune, (ctl0_ & (1u << 22)) != 0) * dcoScale_;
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
    return sourceHz(ctl1_ & 7u) / static_cast<double>(1u << ((ctl1_ >> 16) & 7u));
}

double ClockSystem::hsmclkHz() const {
    return sourceHz((ctl1_ >> 4) & 7u) / static_cast<double>(1u << ((ctl1_ >> 20) & 7u));
}

double ClockSystem::smclkHz() const {
    return sourceHz((ctl1_ >> 4) & 7u) / static_cast<double>(1u << ((ctl1_ >> 28) & 7u));
}

double ClockSystem::aclkHz() const {
    const unsigned sel = (ctl1_ >> 8) & 7u;
    return sourceHz(sel > 2 ? 2 : sel) / static_cast<double>(1u << ((ctl1_ >> 24) & 7u));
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
    ctl0_ = 0x00010000;
    ctl1_ = 0x00000033;
    ctl2_ = 0x00010003;
    ctl3_ = 0x00000BBB;
    clken_ = 0x0000000F;
    ie_ = 0;
    dcoercal0_ = 0x01000000;
    dcoercal1_ = 0x00000100;
    ratesMayHaveChanged();
}

std::uint32_t ClockSystem::read(std::uint32_t offset, unsigned /*size*/) {
    switch (offset) {
        case kKey:
            return key_ == kUnlock ? kUnlock : 0xA596u;
        case kCtl0:
            return ctl0_;
        case kCtl1:
            return ctl1_;
        case kCtl2:
            return ctl2_;
        case kCtl3:
            return ctl3_;
        case kClken:
            return clken_;
        case kStat:
            return 0x1FFF00B3u;  // every clock and oscillator on and ready
        case kIe:
            return ie_;
        case kIfg:
            return 0;  // no oscillator faults
        case kDcoErCal0:
            return dcoercal0_;
        case kDcoErCal1:
            return dcoercal1_;
        default:
            return 0;
    }
}

void ClockSystem::write(std::uint32_t offset, unsigned /*size*/, std::uint32_t value) {
    if (offset == kKey) {
        key_ = value & 0xFFFFu;
        return;
    }
    if (key_ != kUnlock) {
        // The chip ignores writes while the clock system is locked.
        note_("CS (write while locked, ignored)", offset, value);
        return;
    }
    switch (offset) {
        case kCtl0:
            ctl0_ = value & 0x00C703FFu;
            checkDcoRange();
            break;
        case kCtl1:
            ctl1_ = value & 0x77770777u;
            break;
        case kCtl2:
            ctl2_ = value;
            break;
        case kCtl3:
            ctl3_ = value;
            break;
        case kClken:
            clken_ = value;
            break;
        case kIe:
            ie_ = value;
            break;
        case kClrIfg:
        case kSetIfg:
            break;  // no faults to clear, none injected
        case kDcoErCal0:
            dcoercal0_ = value;
            break;
        case kDcoErCal1:
            dcoercal1_ = value;
            break;
        default:
            note_(name(), offset, value);
            return;
    }
    const unsigned selm = ctl1_ & 7u, sels = (ctl1_ >> 4) & 7u;
    if (selm > 4 || sels > 4) {
        note_("CS CTL1 (clock source without an oscillator)", offset, value);
    }
    ratesMayHaveChanged();
}

}  // namespace emu
