// Clock system (CS): the DCO and the MCLK/SMCLK/ACLK selection and dividers.
//
// The DCO frequency follows DCORSEL/DCOTUNE through the device's calibration
// formula with the constants published in the TLV block, which this model also
// provides (the device descriptor block of the memory map), so a firmware that calibrates from
// the TLV lands where the chip would. Every MCLK change reaches Clock::setMclkHz.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chip/register_bank.h"
#include "clock.h"
#include "peripheral.h"
#include "peripherals/clock_tree.h"
#include "warning.h"

namespace emu {

class ClockSystem : public Peripheral, public ClockTree {
  public:
    // Register offsets.
    static constexpr std::uint32_t kKey = 0x00, kCtl0 = 0x04, kCtl1 = 0x08, kCtl2 = 0x0C,
                                   kCtl3 = 0x10, kClken = 0x30, kStat = 0x34, kIe = 0x40,
                                   kIfg = 0x48, kClrIfg = 0x50, kSetIfg = 0x58, kDcoErCal0 = 0x60,
                                   kDcoErCal1 = 0x64;
    // Offsets inside the device descriptor (TLV) of the clock-system calibration words.
    static constexpr std::uint32_t kTlvCsCalTag = 0x44;
    static constexpr std::uint32_t kTlvCsCalLen = 0x48;
    static constexpr std::uint32_t kTlvDcoIrFcalRsel04 = 0x4C;
    static constexpr std::uint32_t kTlvDcoIrFcalRsel5 = 0x50;
    static constexpr std::uint32_t kTlvDcoIrConstKRsel04 = 0x64;  // float bits
    static constexpr std::uint32_t kTlvDcoIrConstKRsel5 = 0x68;   // float bits
    static constexpr std::uint32_t kTlvDcoErFcalRsel04 = 0x6C;
    static constexpr std::uint32_t kTlvDcoErFcalRsel5 = 0x70;
    static constexpr std::uint32_t kTlvDcoErConstKRsel04 = 0x84;  // float bits
    static constexpr std::uint32_t kTlvDcoErConstKRsel5 = 0x88;   // float bits

    ClockSystem(Clock& clock, UnmodelledNote note);

    // The device's own DCO error against the calibration formula, in percent.
    void setDcoError(double percent);
    // Where a DCO setting outside its range is reported (once).
    void setLimitReport(Warning report) { limitReport_ = std::move(report); }

    std::string name() const override { return "CS"; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override {
        return bank_.read(*this, offset, size);
    }
    void reset() override;
    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;

    double dcoHz() const;
    double mclkHz() const override;
    double smclkHz() const override;
    double hsmclkHz() const;
    double aclkHz() const override;

    // Runs after every change of a clock rate (MCLK, HSMCLK, SMCLK or ACLK).
    void addRateListener(std::function<void()> fn) override { listeners_.push_back(std::move(fn)); }

    // DCO frequency for a range, a tune value (signed 10-bit) and the resistor in use,
    // with the calibration constants of tlvImage().
    static double dcoFrequency(unsigned rsel, int tune, bool externalResistor);
    // The bytes of the TLV block (little-endian words).
    static std::vector<std::uint8_t> tlvImage();

  private:
    double sourceHz(unsigned sel) const;
    void ratesMayHaveChanged();
    void checkDcoRange();
    // After a write the clock system takes: a clock source without an
    // oscillator is noted, and the rates may have changed.
    void written(std::uint32_t offset, std::uint32_t value);
    std::uint32_t ctl0() const;
    std::uint32_t ctl1() const;

    Clock& clock_;
    UnmodelledNote note_;
    std::uint32_t key_ = 0xA596;  // locked
    chip::RegisterBank<ClockSystem> bank_;
    double dcoScale_ = 1.0;
    Warning limitReport_;
    bool rangeReported_ = false;
    double lastMclk_ = 0, lastSmclk_ = 0, lastHsmclk_ = 0, lastAclk_ = 0;
    std::vector<std::function<void()>> listeners_;
};

}  // namespace emu
