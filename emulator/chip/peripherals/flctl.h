// Flash controller (FLCTL): read modes, buffering and wait states of both
// banks (the core charges the wait states to each flash access). Too few wait states for the MCLK
// in force earn one warning on standard error (a chip would read wrong instructions; the model
// reads right).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "chip/register_bank.h"
#include "peripheral.h"
#include "peripherals/clock_tree.h"
#include "peripherals/pcm.h"
#include "warning.h"

namespace emu {

class Flctl : public Peripheral {
  public:
    // Register offsets.
    static constexpr std::uint32_t kPowerStat = 0x00, kBank0RdCtl = 0x10, kBank1RdCtl = 0x14;

    Flctl(ClockTree& cs, const Pcm& pcm, UnmodelledNote note, Warning warn = warnOnStderr);

    std::string name() const override { return "FLCTL"; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override {
        return bank_.read(*this, offset, size);
    }
    void reset() override;
    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override {
        bank_.write(*this, offset, size, value);
    }

    // BANKn_RDCTL as last written (n = 0 or 1).
    std::uint32_t readControl(unsigned bank) const;
    unsigned waitStates(unsigned bank) const { return (readControl(bank) >> 12) & 0xF; }
    // Told the wait states of a bank whenever its read control is written or reset.
    void onWaitStates(std::function<void(unsigned bank, unsigned waits)> fn) {
        waitListener_ = std::move(fn);
    }
    // Highest MCLK that `waits` wait states allow at a core voltage level.
    static double maxMclkHz(unsigned waits, unsigned vcoreLevel);

  private:
    void check();
    void announce(unsigned bank) const;
    void readControlWritten(unsigned bank, std::uint32_t value);

    ClockTree& cs_;
    const Pcm& pcm_;
    Warning warn_;
    chip::RegisterBank<Flctl> bank_;
    std::function<void(unsigned, unsigned)> waitListener_;
    bool warned_ = false;
};

}  // namespace emu
