// Chip register addresses for the tests, built from the one place the emulator
// writes them: a block's base in the memory map plus the model's named offset,
// and a model's interrupt line from the same table.
#pragma once

#include <cstdint>

#include "chip/memory_map.h"
#include "peripherals/gpio.h"
#include "scs.h"

namespace emu::test {

constexpr std::uint32_t registerAt(const chip::Block& block, std::uint32_t offset) {
    return block.base + offset;
}

// A byte register (kOut, kIfg ...) of port 1..10.
constexpr std::uint32_t portRegisterAt(unsigned port, std::uint32_t reg) {
    return registerAt(chip::kPorts, Gpio::portRegister(port, reg));
}

// The word of an interrupt controller array (SystemControl::kIser ...) that
// holds a model's line `index`, and the line's bit in that word.
constexpr std::uint32_t lineRegisterAt(std::uint32_t array, const chip::Block& model,
                                       unsigned index = 0) {
    return registerAt(chip::kSystemControl, SystemControl::lineRegister(array, model.line(index)));
}
constexpr std::uint32_t lineBit(const chip::Block& model, unsigned index = 0) {
    return SystemControl::lineBit(model.line(index));
}

// A word of a Thumb literal pool, as the two halfwords a code listing holds.
constexpr std::uint16_t lowHalf(std::uint32_t word) {
    return static_cast<std::uint16_t>(word & 0xFFFF);
}
constexpr std::uint16_t highHalf(std::uint32_t word) {
    return static_cast<std::uint16_t>(word >> 16);
}

}  // namespace emu::test
