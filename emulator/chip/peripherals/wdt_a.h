// Watchdog timer (WDT_A). It runs from reset: a firmware that never holds it
// is reset when the default interval (2^15 SMCLK cycles) runs out, and a write
// with a wrong password resets the chip at once. Both are reported through the
// reset callback, which the board turns into a fault.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "peripheral.h"
#include "peripherals/clock_tree.h"
#include "register_bank.h"

namespace emu {

class WdtA : public Peripheral {
  public:
    static constexpr std::uint32_t kCtl = 0x0C;

    using ResetHandler = std::function<void(const std::string& why)>;

    WdtA(Clock& clock, const ClockTree& clocks, IrqLines lines, UnmodelledNote note,
         ResetHandler onReset);
    ~WdtA() override;

    std::string name() const override { return "WDT_A"; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void reset() override;
    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;

    bool held() const { return (ctl() & 0x80) != 0; }

  private:
    using Bank = chip::RegisterBank<WdtA>;
    static std::vector<Bank::Register> registers();
    std::uint32_t ctl() const { return bank_.stored(kCtl); }
    void writeCtl(std::uint32_t value);
    void restart();
    Picos interval() const;

    Clock& clock_;
    const ClockTree& clocks_;
    IrqLines lines_;
    ResetHandler onReset_;
    Bank bank_;
    std::optional<Clock::EventId> expiry_;
};

}  // namespace emu
