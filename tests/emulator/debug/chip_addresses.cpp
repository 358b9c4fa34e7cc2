// Prints, as shell assignments, the chip addresses gdb_batch.sh gives gdb:
// each register from its block's base in the memory map and the model's named
// offset, each memory range from the table, so that the script writes none.
#include <fmt/format.h>

#include "chip/memory_map.h"
#include "debug/board_target.h"
#include "peripherals/eusci_a.h"
#include "peripherals/timer32.h"

namespace {

namespace chip = emu::chip;

void assign(const char* name, std::uint32_t address) {
    fmt::print("{}={:#010x}\n", name, address);
}

// A range as gdb's "info mem" shows it: first and one-past-last address.
void range(const char* name, const chip::Block& b) {
    fmt::print("{}='{:#010x} {:#010x}'\n", name, b.base, b.base + b.size);
}

}  // namespace

int main() {
    assign("UCA2CTLW0", chip::kUart.base + emu::EusciA::kCtlw0);
    assign("UCA2RXBUF", chip::kUart.base + emu::EusciA::kRxbuf);
    assign("UCA2IFG", chip::kUart.base + emu::EusciA::kIfg);
    assign("T32CONTROL1", chip::kTimer32.base + emu::Timer32::kControl);
    range("FLASH_RANGE", chip::kFlash);
    range("INFO_RANGE", chip::kInformation);
    range("SRAM_RANGE", chip::kSram);
    fmt::print("FLASH_BLOCK={:#x}\n", emu::debug::BoardTarget::kSectorSize);
    return 0;
}
