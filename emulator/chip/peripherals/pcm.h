// Power control manager (PCM): the core voltage level the firmware requests
// (AMR) and the one in force (CPM). A change can take time: CPM keeps the old
// level until it is done, and PMR_BUSY reads set meanwhile, from a moment the
// corner chooses on. The corner can have the controller refuse requests: the
// level stays, AMR reads the level in force again and the active-mode invalid
// transition flag (IFG bit 2) is set until cleared through CLRIFG. Running MCLK faster than the
// level in force allows is reported once through `warn` (the board makes it a fault).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "chip/register_bank.h"
#include "clock.h"
#include "peripheral.h"
#include "peripherals/clock_tree.h"
#include "warning.h"

namespace emu {

class Pcm : public Peripheral {
  public:
    // How a change of core voltage plays out.
    struct Transition {
        Picos duration = 0;   // CPM keeps the old level this long after the request
        Picos busyDelay = 0;  // PMR_BUSY reads set from this long after it until the end
        unsigned refuse = 0;  // requests refused before one is carried out (kRefuseAll: every one)
    };
    static constexpr unsigned kRefuseAll = ~0u;
    // Register offsets.
    static constexpr std::uint32_t kCtl0 = 0x00, kCtl1 = 0x04, kIe = 0x08, kIfg = 0x0C,
                                   kClrIfg = 0x10;

    Pcm(ClockTree& cs, UnmodelledNote note, Warning warn = warnOnStderr);
    // With a clock, a change takes the transition's time.
    Pcm(Clock& clock, Transition transition, ClockTree& cs, UnmodelledNote note, Warning warn);

    std::string name() const override { return "PCM"; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override {
        return bank_.read(*this, offset, size);
    }
    void reset() override;
    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override {
        bank_.write(*this, offset, size, value);
    }

    // Requests of a core-voltage level refused so far.
    unsigned refusals() const { return refusals_; }
    // Core voltage level in force (CPM): 0 or 1.
    unsigned vcoreLevel() const;
    bool busy() const { return busy_; }
    // Highest MCLK the level allows (24 MHz at VCORE0, 48 MHz at VCORE1).
    static double maxMclkHz(unsigned vcoreLevel);

  private:
    void check();
    void request(unsigned mode);
    void finish(unsigned mode, bool refused);
    void writeControl0(std::uint32_t value);
    void writeControl1(std::uint32_t value);

    Clock* clock_ = nullptr;  // not owned; none: changes are done at once
    Transition transition_;
    ClockTree& cs_;
    Warning warn_;
    chip::RegisterBank<Pcm> bank_;
    unsigned currentMode_ = 0;  // CPM: active mode LDO VCORE0
    bool busy_ = false;
    unsigned refusals_ = 0;
    std::uint64_t changes_ = 0;  // requests so far; an event of an older one does nothing
    bool warned_ = false;
};

}  // namespace emu
