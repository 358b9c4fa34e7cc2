// Timer32: two 32-bit down counters on MCLK through a /1, /16 or /256
// prescaler. The count is computed from the clock's cycle count when it is
// read, so a running timer costs nothing between reads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chip/register_bank.h"
#include "clock.h"
#include "peripheral.h"

namespace emu {

class Timer32 : public Peripheral {
  public:
    // Register offsets of a timer; timer `index` (0 or 1) has them at kTimerBytes * index.
    static constexpr std::uint32_t kLoad = 0x00, kValue = 0x04, kControl = 0x08, kIntClr = 0x0C,
                                   kRis = 0x10, kMis = 0x14, kBgLoad = 0x18;
    static constexpr std::uint32_t kTimerBytes = 0x20;

    Timer32(Clock& clock, IrqLines lines, UnmodelledNote note);
    ~Timer32() override;

    std::string name() const override { return "Timer32"; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override {
        return bank_.read(*this, offset, size);
    }
    void reset() override;
    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override {
        bank_.write(*this, offset, size, value);
    }
    bool readIsTimeVarying(std::uint32_t offset) const override;

    // Current count of timer 0 or 1 (the first timer is 0).
    std::uint32_t value(unsigned timer) const;
    bool enabled(unsigned timer) const;
    // Prescaled ticks counted by the timer since it was last loaded.
    std::uint64_t ticksSinceLoad(unsigned timer) const;

  private:
    struct Timer {
        std::uint32_t load = 0;
        std::uint32_t control = 0x20;
        std::uint32_t bgload = 0;
        bool ris = false;
        // Count `base` at cycle `baseCycle`; while enabled it falls one every `divisor` cycles.
        std::uint32_t base = 0xFFFFFFFF;
        std::uint64_t baseCycle = 0;
        std::uint64_t ticksBeforeBase = 0;  // ticks counted since load, up to baseCycle
        bool stopped = false;               // one-shot reached zero
        std::optional<Clock::EventId> zeroEvent;
    };

    unsigned divisor(const Timer& t) const;
    std::uint32_t maxCount(const Timer& t) const;
    void catchUp(Timer& t);  // folds elapsed cycles into base
    std::uint32_t countNow(const Timer& t, std::uint64_t* wraps = nullptr) const;
    std::uint64_t elapsedTicks(const Timer& t) const;
    void scheduleZero(unsigned index);
    void updateLines();
    // The registers of timer `index`, read and written through its state.
    std::uint32_t readRegister(unsigned index, std::uint32_t reg);
    void writeRegister(unsigned index, std::uint32_t reg, std::uint32_t value);
    template <unsigned Index>
    static std::vector<chip::RegisterBank<Timer32>::Register> timerRegisters();
    static std::vector<chip::RegisterBank<Timer32>::Register> registers();

    Clock& clock_;
    IrqLines lines_;
    std::array<Timer, 2> timers_{};
    chip::RegisterBank<Timer32> bank_;
};

}  // namespace emu
