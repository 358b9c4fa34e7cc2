// System controller: SRAM bank enables and the size registers.
#include "peripherals/sysctl.h"

namespace emu {

namespace {

constexpr std::uint32_t kSramRdy = 1u << 16;
constexpr std::uint32_t kAllBanks = 0x000000FFu | kSramRdy;

}  // namespace

// The reboot, NMI and peripheral-halt controls are not declared: they read 0
// and a write to them is noted as unmodelled, as is one to a size register.
SysCtl::SysCtl(UnmodelledNote note)
    : bank_("SYSCTL", note,
            {
                {kWdtResetCtl, 4, 0x00000003u, 0, 0},
                {kSramSize, 4, 0x00010000u, 0, 0},  // 64 KB
                {kSramBankEn, 4, kAllBanks, 0, 0, nullptr,
                 [](SysCtl& s, std::uint32_t value) {
                     // Enabling bank n enables every bank below it; bank 0 is always on.
                     std::uint32_t banks = 1;
                     for (unsigned bank = 7; bank > 0; --bank) {
                         if (value & (1u << bank)) {
                             banks = (1u << (bank + 1)) - 1;
                             break;
                         }
                     }
                     s.bank_.store(kSramBankEn, banks | kSramRdy);
                 }},
                {kSramBankRet, 4, kAllBanks, 0, 0, nullptr,
                 [](SysCtl& s, std::uint32_t value) {
                     s.bank_.store(kSramBankRet, (value & 0xFEu) | 1u | kSramRdy);
                 }},
                {kFlashSize, 4, 0x00040000u, 0, 0},  // 256 KB
                {kDioGltFltCtl, 4, 1, 0, 0},
            }) {}

unsigned SysCtl::highestSramBank() const {
    const std::uint32_t enabled = sramBankEnable();
    for (unsigned bank = 7; bank > 0; --bank) {
        if (enabled & (1u << bank)) {
            return bank;
        }
    }
    return 0;
}

}  // namespace emu
