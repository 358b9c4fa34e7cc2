// System controller: SRAM bank enables and the size registers.
#include "peripherals/sysctl.h"

namespace emu {

namespace {

constexpr std::uint32_t kRebootCtl = 0x00, kNmiCtlStat = 0x04, kWdtResetCtl = 0x08,
                        kPeriHaltCtl = 0x0C, kSramSize = 0x10, kSramBankRet = 0x18,
                        kFlashSize = 0x20, kDioGltFltCtl = 0x30;
constexpr std::uint32_t kSramRdy = 1u << 16;

}  // namespace

SysCtl::SysCtl(UnmodelledNote note) : note_(note) {}

unsigned SysCtl::highestSramBank() const {
    for (unsigned bank = 7; bank > 0; --bank) {
        if (bankEn_ & (1u << bank)) {
            return bank;
        }
    }
    return 0;
}

void SysCtl::reset() {
    bankEn_ = 0x000100FF;
    bankRet_ = 0x000100FF;
}

std::uint32_t SysCtl::read(std::uint32_t offset, unsigned /*size*/) {
    switch (offset) {
        case kSramSize:
            return 0x00010000u;  // 64 KB
        case kSramBankEn:
            return bankEn_;
        case kSramBankRet:
            return bankRet_;
        case kFlashSize:
            return 0x00040000u;  // 256 KB
        case kNmiCtlStat:
            return 0;
        case kWdtResetCtl:
            return 0x00000003u;
        case kDioGltFltCtl:
            return 1;
        default:
            return 0;
    }
}

void SysCtl::write(std::uint32_t offset, unsigned /*size*/, std::uint32_t value) {
    switch (offset) {
        case kSramBankEn: {
            // Enabling bank n enables every bank below it; bank 0 is always on.
            std::uint32_t banks = 1;
            for (unsigned bank = 7; bank > 0; --bank) {
                if (value & (1u << bank)) {
                    banks = (1u << (bank + 1)) - 1;
                    break;
                }
            }
            bankEn_ = banks | kSramRdy;
            return;
        }
        case kSramBankRet:
            bankRet_ = (value & 0xFEu) | 1u | kSramRdy;
            return;
        case kRebootCtl:
        case kNmiCtlStat:
        case kWdtResetCtl:
        case kPeriHaltCtl:
        default:
            note_(name(), offset, value);
            return;
    }
}

}  // namespace emu
