// Flash as the debugger programs it on the emulated board: whole sectors
// erased, programming that only clears bits, the device descriptor's sector
// and plain memory writes refused, and the map gdb is given.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board.h"
#include "debug/board_target.h"

namespace emu::debug {
namespace {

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
        {0x0, 0x1000, true},       {0x3F000, 0x1000, true},      // first and last main sector
        {0x200000, 0x1000, true},  {0x203000, 0x1000, true},     // information memory
        {0x201000, 0x1000, false},                               // the device descriptor
        {0x200000, 0x4000, false},                               // ... inside a longer erase
        {0x800, 0x1000, false},    {0x0, 0x800, false},          // not whole sectors
        {0x3F000, 0x2000, false},  {0x20000000, 0x1000, false},  // past flash, SRAM
        {0x0, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(target.flashErase(c.address, c.length), c.ok) << std::hex << c.address;
    }
}

TEST(FlashTarget, ProgrammingClearsBitsAndPlainWritesAreRefused) {
    Board board;
    BoardTarget target(board);
    ASSERT_TRUE(target.flashErase(0x1000, 0x1000));
    EXPECT_EQ(read(board, 0x1000, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
    ASSERT_TRUE(target.flashWrite(0x1000, {0xF0, 0x3C}));
    EXPECT_EQ(read(board, 0x1000, 2), (std::vector<std::uint8_t>{0xF0, 0x3C}));
    // Without an erase the zeros stay, as in a NOR cell.
    ASSERT_TRUE(target.flashWrite(0x1000, {0x0F, 0xFF}));
    EXPECT_EQ(read(board, 0x1000, 2), (std::vector<std::uint8_t>{0x00, 0x3C}));
    EXPECT_FALSE(target.flashWrite(0x201000, {0x00}));       // the device descriptor
    EXPECT_FALSE(target.flashWrite(0x3FFFF, {0x00, 0x00}));  // runs past flash

    // A plain write (M, X packets) into flash changes nothing; into SRAM it does.
    EXPECT_FALSE(target.writeMemory(0x1000, {0x12}));
    EXPECT_FALSE(target.writeMemory(0x200000, {0x12}));
    EXPECT_EQ(read(board, 0x1000, 1), std::vector<std::uint8_t>{0x00});
    EXPECT_TRUE(target.writeMemory(0x20000000, {0x12}));
    EXPECT_EQ(read(board, 0x20000000, 1), std::vector<std::uint8_t>{0x12});
}

TEST(FlashTarget, MapGivesFlashSectorsSramAndPeripherals) {
    Board board;
    BoardTarget target(board);
    const std::string map = target.memoryMap();
    for (const char* region : {"<memory type=\"flash\" start=\"0x0\" length=\"0x40000\"><property "
                               "name=\"blocksize\">0x1000</property>",
                               "<memory type=\"flash\" start=\"0x200000\" length=\"0x4000\">",
                               "<memory type=\"ram\" start=\"0x20000000\" length=\"0x10000\"/>",
                               "<memory type=\"ram\" start=\"0x40000000\" length=\"0x100000\"/>",
                               "<memory type=\"ram\" start=\"0xe0000000\" length=\"0x100000\"/>"}) {
        EXPECT_NE(map.find(region), std::string::npos) << region;
    }
}

}  // namespace
}  // namespace emu::debug
