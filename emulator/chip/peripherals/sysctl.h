// System controller (SYSCTL): SRAM bank enables and the size registers that
// start-up code reads.
#pragma once

#include <cstdint>
#include <string>

#include "chip/register_bank.h"
#include "peripheral.h"

namespace emu {

class SysCtl : public Peripheral {
  public:
    // Register offsets.
    static constexpr std::uint32_t kWdtResetCtl = 0x08, kSramSize = 0x10, kSramBankEn = 0x14,
                                   kSramBankRet = 0x18, kFlashSize = 0x20, kDioGltFltCtl = 0x30;

    explicit SysCtl(UnmodelledNote note);

    std::string name() const override { return "SYSCTL"; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override {
        return bank_.read(*this, offset, size);
    }
    void reset() override { bank_.reset(); }
    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override {
        bank_.write(*this, offset, size, value);
    }

    // SRAM_BANKEN as it reads now.
    std::uint32_t sramBankEnable() const { return bank_.stored(kSramBankEn); }
    // Highest SRAM bank enabled (0 to 7); bank 0 is always on.
    unsigned highestSramBank() const;

  private:
    chip::RegisterBank<SysCtl> bank_;
};

}  // namespace emu
