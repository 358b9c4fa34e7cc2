// The idle skip's records of waiting iterations: a loop that comes back to its
// head in a state an earlier visit recorded is skipped from its first visit,
// but only while its reads would return what the record holds.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include "board.h"
#include "chip_address.h"

namespace emu::test {
namespace {

constexpr std::uint32_t kMain = 0x100;
constexpr std::uint32_t kPort1 = portRegisterAt(1, Gpio::kIn);
constexpr Picos kMs = 1'000'000'000;

// Counts presses of the button on P1.1 (pulled up): waits while the pin reads
// high, counts, waits while it reads low, runs a chain of branches (more
// blocks than a waiting loop has, so that the wait is taken up afresh), and
// again. Each visit to the first wait comes in the same state of the registers
// it uses.
const std::uint16_t kCountPresses[] = {
    0x4817,  // ldr r0, =port 1
    0x2102,  // movs r1, #2
    0x7081,  // strb r1, [r0, #2]   P1OUT: pull up
    0x7181,  // strb r1, [r0, #6]   P1REN
    0x2302,  // movs r3, #2
    0x2400,  // movs r4, #0         presses seen
    // outer: a branch to the next instruction, twelve times
    0xE7FF,
    0xE7FF,
    0xE7FF,
    0xE7FF,
    0xE7FF,
    0xE7FF,
    0xE7FF,
    0xE7FF,
    0xE7FF,
    0xE7FF,
    0xE7FF,
    0xE7FF,
    0x2102,  // movs r1, #2
    0x7801,  // high: ldrb r1, [r0]
    0x4219,  // tst r1, r3
    // twenty nops: a press here comes after the read, before the head's next visit
    0xBF00,
    0xBF00,
    0xBF00,
    0xBF00,
    0xBF00,
    0xBF00,
    0xBF00,
    0xBF00,
    0xBF00,
    0xBF00,
    0xBF00,
    0xBF00,
    0xBF00,
    0xBF00,
    0xBF00,
    0xBF00,
    0xBF00,
    0xBF00,
    0xBF00,
    0xBF00,
    0xD1E8,  // bne high
    0x3401,  // adds r4, #1
    0x7801,  // low: ldrb r1, [r0]
    0x4219,  // tst r1, r3
    0xD0FC,  // beq low
    0xE7D6,  // b outer
    0xBF00,  // nop
    lowHalf(kPort1),
    highHalf(kPort1),
};

struct Counted {
    std::uint32_t atFiveMs;  // presses counted by then: the third, while it is held
    std::uint32_t presses;
    std::uint64_t recordSkips;
};

// Presses at 1, 3 and 4.01 ms, the last one between the wait's first read and
// its head's next visit, which then finds the pin already low.
Counted countPresses(bool idleSkip) {
    Board::Options o;
    o.idleSkip = idleSkip;
    o.quietUnmodelled = true;
    Board board(o);
    const std::uint32_t vectors[2] = {0x20008000, kMain | 1};
    EXPECT_TRUE(board.writeMemory(0, vectors, sizeof vectors));
    EXPECT_TRUE(board.writeMemory(kMain, kCountPresses, sizeof kCountPresses));
    EXPECT_TRUE(board.cpu().reset());
    const std::pair<Picos, bool> script[] = {{1 * kMs, true},
                                             {2 * kMs, false},
                                             {3 * kMs, true},
                                             {4 * kMs, false},
                                             {4 * kMs + kMs / 100, true},
                                             {6 * kMs, false}};
    for (const auto& [at, press] : script) {
        board.clock().at(at, [&board, press = press] {
            if (press) {
                board.button().press();
            } else {
                board.button().release();
            }
        });
    }
    board.runUntil(5 * kMs);
    const std::uint32_t atFive = board.cpu().reg(UC_ARM_REG_R4);
    board.runUntil(7 * kMs);
    EXPECT_FALSE(board.fault()) << board.fault()->message;
    return {atFive, board.cpu().reg(UC_ARM_REG_R4), board.cpu().stats().recordSkips};
}

TEST(IdleRecords, StandInOnlyWhileTheReadsAgree) {
    const Counted exact = countPresses(false);
    EXPECT_EQ(exact.atFiveMs, 3u);
    EXPECT_EQ(exact.presses, 3u);
    const Counted skipped = countPresses(true);
    EXPECT_EQ(skipped.atFiveMs, exact.atFiveMs) << "a press before the head's visit was seen late";
    EXPECT_EQ(skipped.presses, exact.presses);
    EXPECT_GT(skipped.recordSkips, 0u) << "no visit was skipped from a record";
}

}  // namespace
}  // namespace emu::test
