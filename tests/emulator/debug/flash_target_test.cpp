// Flash as the debugger programs it on the emulated board: whole sectors
// erased, programming that only clears bits, the device descriptor's sector
// and plain memory writes refused, and the map gdb is given.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board.h"
#include "debug/board_target.h"

namespace emu::debug {
namespace {

constexpr std::uint32_t kSector = BoardTarget::kSectorSize;
constexpr std::uint32_t kFlash = chip::kFlash.base, kFlashEnd = kFlash + chip::kFlash.size;
constexpr std::uint32_t kInfo = chip::kInformation.base, kInfoSize = chip::kInformation.size;
constexpr std::uint32_t kDescriptor = chip::kDescriptor.base, kSram = chip::kSram.base;

std::vector<std::uint8_t> read(Board& board, std::uint32_t address, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    EXPECT_TRUE(board.cpu().readMemory(address, out.data(), n));
    return out;
}

TEST(FlashTarget, ErasesWholeSectorsOfFlashOnly) {
    Board board;
    BoardTarget target(board);
    struct Case {
        std::uint32_t address, length;
        bool ok;
    };
    const Case cases[] = {
        {kFlash, kSector, true},
        {kFlashEnd - kSector, kSector, true},  // first and last main sector
        {kInfo, kSector, true},
        {kInfo + kInfoSize - kSector, kSector, true},  // information memory
        {kDescriptor, kSector, false},                 // the device descriptor
        {kInfo, kInfoSize, false},                     // ... inside a longer erase
        {kFlash + kSector / 2, kSector, false},
        {kFlash, kSector / 2, false},  // not whole sectors
        {kFlashEnd - kSector, 2 * kSector, false},
        {kSram, kSector, false},  // past flash, SRAM
        {kFlash, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(target.flashErase(c.address, c.length), c.ok) << std::hex << c.address;
    }
}

TEST(FlashTarget, ProgrammingClearsBitsAndPlainWritesAreRefused) {
    Board board;
    BoardTarget target(board);
    ASSERT_TRUE(target.flashErase(0x1000, kSector));
    EXPECT_EQ(read(board, 0x1000, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
    ASSERT_TRUE(target.flashWrite(0x1000, {0xF0, 0x3C}));
    EXPECT_EQ(read(board, 0x1000, 2), (std::vector<std::uint8_t>{0xF0, 0x3C}));
    // Without an erase the zeros stay, as in a NOR cell.
    ASSERT_TRUE(target.flashWrite(0x1000, {0x0F, 0xFF}));
    EXPECT_EQ(read(board, 0x1000, 2), (std::vector<std::uint8_t>{0x00, 0x3C}));
    EXPECT_FALSE(target.flashWrite(kDescriptor, {0x00}));          // the device descriptor
    EXPECT_FALSE(target.flashWrite(kFlashEnd - 1, {0x00, 0x00}));  // runs past flash

    // A plain write (M, X packets) into flash changes nothing; into SRAM it does.
    EXPECT_FALSE(target.writeMemory(0x1000, {0x12}));
    EXPECT_FALSE(target.writeMemory(kInfo, {0x12}));
    EXPECT_EQ(read(board, 0x1000, 1), std::vector<std::uint8_t>{0x00});
    EXPECT_TRUE(target.writeMemory(kSram, {0x12}));
    EXPECT_EQ(read(board, kSram, 1), std::vector<std::uint8_t>{0x12});
}

TEST(FlashTarget, MapGivesFlashSectorsSramAndPeripherals) {
    Board board;
    BoardTarget target(board);
    const std::string map = target.memoryMap();
    const auto flash = [](const chip::Block& b) {
        return fmt::format(
            "<memory type=\"flash\" start=\"{:#x}\" length=\"{:#x}\"><property "
            "name=\"blocksize\">{:#x}</property>",
            b.base, b.size, kSector);
    };
    const auto ram = [](const chip::Block& b) {
        return fmt::format("<memory type=\"ram\" start=\"{:#x}\" length=\"{:#x}\"/>", b.base,
                           b.size);
    };
    for (const std::string& region :
         {flash(chip::kFlash), flash(chip::kInformation), ram(chip::kSram),
          ram(chip::kPeripheralSpace), ram(chip::kPrivateBus)}) {
        EXPECT_NE(map.find(region), std::string::npos) << region;
    }
}

}  // namespace
}  // namespace emu::debug
