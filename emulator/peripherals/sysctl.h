// System controller (SYSCTL): SRAM bank enables and the size registers that
// start-up code reads.
#pragma once

#include <cstdint>
#include <string>

#include "peripheral.h"

namespace emu {

class SysCtl : public Peripheral {
  public:
    static constexpr std::uint32_t kSramBankEn = 0x14;

    explicit SysCtl(UnmodelledNote note);

    std::string name() const override { return "SYSCTL"; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void reset() override;
    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;

    // SRAM_BANKEN as it reads now.
    std::uint32_t sramBankEnable() const { return bankEn_; }
    // Highest SRAM bank enabled (0 to 7); bank 0 is always on.
    unsigned highestSramBank() const;

  private:
    UnmodelledNote note_;
    std::uint32_t bankEn_ = 0x000100FF;  // all banks on, SRAM_RDY
    std::uint32_t bankRet_ = 0x000100FF;
};

}  // namespace emu
