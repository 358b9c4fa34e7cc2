// The core's timing on a bare engine and clock: what instructions cost at the
// flash wait states, where a block's cycles fall, which instruction a
// peripheral access is placed at, and the limits the clock's events set.
#include "timing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace emu::test {
namespace {

// In flash bank 0: nop; ldr r7, [pc, #0] (a literal word, from flash too);
// nop; vmov s0, r0 (floating point); nop.
constexpr std::uint32_t kFlashCode = 0x100;
const std::vector<std::uint16_t> kCostly = {0xBF00, 0x4F00, 0xBF00, 0xEE00, 0x0A10, 0xBF00};
// ldr r0, [r1]; ldm r4!, {r5, r6}; ldr r2, [r3, #4]
constexpr std::uint32_t kRamCode = 0x20000100;
const std::vector<std::uint16_t> kLoads = {0x6808, 0xCC60, 0x685A};

class TimingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(uc_mem_map(engine.handle(), 0, 0x40000, UC_PROT_ALL), UC_ERR_OK);
        ASSERT_EQ(uc_mem_map(engine.handle(), 0x20000000, 0x10000, UC_PROT_ALL), UC_ERR_OK);
    }
    thumb::BlockInfo decode(std::uint32_t at, const std::vector<std::uint16_t>& code) {
        EXPECT_TRUE(engine.write(at, code.data(), 2 * code.size()));
        return thumb::decodeBlock(at, reinterpret_cast<const std::uint8_t*>(code.data()),
                                  static_cast<std::uint32_t>(2 * code.size()));
    }

    Clock clock;  // 3 MHz
    Engine engine;
    Timing timing{clock, engine};
};

// Each instruction is a cycle, and each flash access of it (its fetch, a
// literal word) the wait states of its bank; a frame left to save falls on
// the first floating-point instruction.
TEST_F(TimingTest, InstructionsCostACycleAndTheirBanksWaitStates) {
    const thumb::BlockInfo block = decode(kFlashCode, kCostly);
    const thumb::BlockInfo inBank1 = decode(thumb::kFlashBankSize + kFlashCode, kCostly);
    ASSERT_EQ(block.count, 5u);
    constexpr auto kFp = Timing::kFpFrameCycles;
    struct Case {
        const char* what;
        const thumb::BlockInfo& block;
        unsigned bank0, bank1;
        unsigned from, to;
        bool fpSave;
        std::uint64_t cycles;
    };
    const Case cases[] = {
        {"no wait states", block, 0, 0, 0, 5, false, 5},
        {"bank 0 at 2: six flash accesses", block, 2, 0, 0, 5, false, 5 + 2 * 6},
        {"bank 1's wait states are not this code's", block, 0, 3, 0, 5, false, 5},
        {"in bank 1, its wait states", inBank1, 3, 1, 0, 5, false, 5 + 1 * 6},
        {"the literal load alone: fetch and word", block, 2, 0, 1, 2, false, 1 + 2 * 2},
        {"a frame to save, on the floating-point instruction", block, 1, 0, 3, 4, true,
         1 + 1 + kFp},
        {"a frame to save, not in this range", block, 1, 0, 4, 5, true, 1 + 1},
        {"an empty range", block, 2, 0, 3, 3, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        timing.setFlashWaitStates(0, c.bank0);
        timing.setFlashWaitStates(1, c.bank1);
        EXPECT_EQ(timing.cyclesOf(c.block, c.from, c.to, c.fpSave), c.cycles);
    }
}

TEST_F(TimingTest, ABlocksCostIsKeptUntilTheWaitStatesChange) {
    const thumb::BlockInfo block = decode(kFlashCode, kCostly);
    timing.setFlashWaitStates(0, 1);
    std::uint64_t cycles = 0, at = 0;
    EXPECT_EQ(timing.blockCycles(block, cycles, at, true), 5 + 6 + Timing::kFpFrameCycles);
    EXPECT_EQ(cycles, 5u + 6u) << "kept without the frame's saving";
    EXPECT_EQ(at, timing.waitStateChanges());
    EXPECT_EQ(timing.blockCycles(block, cycles, at, false), 11u);
    cycles = 999;  // a kept figure is used as it is while the count stands
    EXPECT_EQ(timing.blockCycles(block, cycles, at, false), 999u);
    timing.setFlashWaitStates(1, 0);  // any change of the wait states counts
    EXPECT_EQ(timing.blockCycles(block, cycles, at, false), 11u);
    timing.setFlashWaitStates(0, 3);
    EXPECT_EQ(timing.blockCycles(block, cycles, at, false), 5u + 3 * 6u);
}

TEST_F(TimingTest, InstructionBoundariesByCyclesAndAddresses) {
    const thumb::BlockInfo block = decode(kFlashCode, kCostly);
    timing.setFlashWaitStates(0, 2);
    // Boundaries at cycles 0, 3, 8 (the literal load), 11, 14 (the 32-bit VMOV), 17.
    struct Case {
        std::uint64_t cycles;
        bool fpSave;
        unsigned index;
    };
    for (const Case c :
         {Case{0, false, 0}, Case{1, false, 1}, Case{3, false, 1}, Case{4, false, 2},
          Case{9, false, 3}, Case{12, false, 4}, Case{15, false, 5}, Case{99, false, 5},
          Case{15, true, 4}, Case{14 + Timing::kFpFrameCycles, true, 4},
          Case{15 + Timing::kFpFrameCycles, true, 5}}) {
        SCOPED_TRACE(testing::Message() << c.cycles << " cycles, frame " << c.fpSave);
        EXPECT_EQ(timing.indexAfterCycles(block, c.cycles, c.fpSave), c.index);
    }
    const std::uint32_t starts[] = {0x100, 0x102, 0x104, 0x106, 0x10A, 0x10C};
    for (unsigned i = 0; i < 6; ++i) {
        EXPECT_EQ(timing.addressOfIndex(block, i), starts[i]) << i;
        EXPECT_EQ(timing.indexInBlock(block, starts[i]), i) << i;
    }
}

// Every access is claimed by the instruction that makes it: all three loads
// below read 0x40001000, and the multiple reads a second word after it.
TEST_F(TimingTest, AccessesArePlacedAtTheInstructionsThatMakeThem) {
    const thumb::BlockInfo block = decode(kRamCode, kLoads);
    ASSERT_EQ(block.count, 3u);
    engine.writeReg32(UC_ARM_REG_R1, 0x40001000);
    engine.writeReg32(UC_ARM_REG_R4, 0x40001000);
    engine.writeReg32(UC_ARM_REG_R3, 0x40000FFC);
    struct Step {
        const char* what;
        std::uint32_t address;
        unsigned counted;
        std::optional<unsigned> index;
        bool writtenBack = false;  // r4 past the multiple's words, r3 with it
    };
    const Step steps[] = {
        {"the first load", 0x40001000, 0, 0u},
        {"not the first load again: the multiple's first word", 0x40001000, 0, 1u},
        {"the multiple's second word", 0x40001004, 1, 1u},
        {"the multiple has made both: the last load", 0x40001008, 1, 2u, true},
        {"nothing left that reads there", 0x40001008, 2, std::nullopt, true},
    };
    timing.forgetPlaced();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.writtenBack) {
            engine.writeReg32(UC_ARM_REG_R4, 0x40001008);
            engine.writeReg32(UC_ARM_REG_R3, 0x40001004);
        }
        const std::optional<unsigned> k = timing.placeAccess(block, s.counted, s.address);
        EXPECT_EQ(k, s.index);
        if (k) {
            timing.placed(block, *k, s.address);
        }
    }
    // A new block forgets the last one placed; counted instructions are passed over.
    engine.writeReg32(UC_ARM_REG_R4, 0x40001000);
    engine.writeReg32(UC_ARM_REG_R3, 0x40000FFC);
    timing.forgetPlaced();
    EXPECT_EQ(timing.placeAccess(block, 0, 0x40001000), std::optional<unsigned>(0u));
    EXPECT_EQ(timing.placeAccess(block, 1, 0x40001000), std::optional<unsigned>(1u));
    EXPECT_EQ(timing.placeAccess(block, 2, 0x40001000), std::optional<unsigned>(2u));
    EXPECT_EQ(timing.placeAccess(block, 0, 0x40002000), std::nullopt);
    // A word at or below the multiple's last one is not a further word of it.
    timing.placed(block, 1, 0x40001000);
    EXPECT_EQ(timing.placeAccess(block, 1, 0x40001000), std::optional<unsigned>(2u));
}

// Each limit is the first cycle that reaches the next event of the kinds it
// is for (or the run's end), and never before the cycle now.
TEST_F(TimingTest, LimitsFollowTheNextEventOfEachKind) {
    constexpr Picos kUs = 1'000'000;
    using Time = std::optional<Picos>;
    struct Case {
        const char* what;
        Time offChip, registers, interrupt;
        Picos deadline;
        Time limit, visible, loud;  // the times the limits fall on
    };
    const Case cases[] = {
        {"all three and a deadline", 10 * kUs, 20 * kUs, 30 * kUs, 40 * kUs, 10 * kUs, 20 * kUs,
         30 * kUs},
        {"the deadline first", 10 * kUs, 20 * kUs, 30 * kUs, 5 * kUs, 5 * kUs, 5 * kUs, 5 * kUs},
        {"an interrupting event before a register one",
         {},
         50 * kUs,
         30 * kUs,
         UINT64_MAX,
         30 * kUs,
         30 * kUs,
         30 * kUs},
        {"only an event off the chip", 10 * kUs, {}, {}, UINT64_MAX, 10 * kUs, {}, {}},
        {"no event and no deadline", {}, {}, {}, UINT64_MAX, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Clock fresh;
        Timing t{fresh, engine};
        const auto cycle = [&](Time at) { return at ? fresh.cycleAt(*at) : UINT64_MAX; };
        if (c.offChip) {
            fresh.at(
                *c.offChip, [] {}, Clock::Effect::offChip);
        }
        if (c.registers) {
            fresh.at(
                *c.registers, [] {}, Clock::Effect::registersOnly);
        }
        if (c.interrupt) {
            fresh.at(
                *c.interrupt, [] {}, Clock::Effect::mayInterrupt);
        }
        t.beginRun(c.deadline);
        t.refresh();
        EXPECT_EQ(t.limit(), cycle(c.limit));
        EXPECT_EQ(t.visibleLimit(), cycle(c.visible));
        EXPECT_EQ(t.interruptLimit(), cycle(c.loud));
    }
}

TEST_F(TimingTest, LimitsFollowTheQueueTheCycleNowAndTheRunsCondition) {
    constexpr Picos kUs = 1'000'000;  // 3 cycles each
    clock.at(
        30 * kUs, [] {}, Clock::Effect::offChip);
    timing.beginRun(UINT64_MAX);
    timing.refresh();
    EXPECT_EQ(timing.limit(), 90u);
    EXPECT_EQ(timing.visibleLimit(), UINT64_MAX);
    EXPECT_EQ(timing.interruptLimit(), UINT64_MAX);
    // A new event counts at the next refresh, without a recompute.
    clock.at(
        60 * kUs, [] {}, Clock::Effect::mayInterrupt);
    timing.refresh();
    EXPECT_EQ(timing.interruptLimit(), 180u);
    EXPECT_EQ(timing.limit(), 90u);
    // Past an event's cycle, it is due now; a new event off the chip leaves what
    // the processor sees as it was, bounded by the cycle now too.
    clock.advanceCycles(100);
    clock.at(
        90 * kUs, [] {}, Clock::Effect::offChip);
    timing.refresh();
    EXPECT_EQ(timing.limit(), 100u);
    EXPECT_EQ(timing.interruptLimit(), 180u);
    clock.advanceCycles(100);
    clock.at(
        100 * kUs, [] {}, Clock::Effect::offChip);
    timing.refresh();
    EXPECT_EQ(timing.interruptLimit(), 200u);
    EXPECT_EQ(timing.visibleLimit(), 200u);
    // A condition to ask again bounds the visible limit, until the run ends.
    clock.runDue();  // up to 66 us
    clock.at(
        clock.timeAtCycle(400), [] {}, Clock::Effect::registersOnly);
    timing.refresh();
    EXPECT_EQ(timing.visibleLimit(), 400u);
    timing.checkConditionAt(300);
    timing.recompute();
    EXPECT_EQ(timing.visibleLimit(), 300u);
    EXPECT_EQ(timing.limit(), 270u) << "the event off the chip at 90 us";
    timing.endRun();
    timing.refresh();
    EXPECT_EQ(timing.visibleLimit(), 400u);
}

}  // namespace
}  // namespace emu::test
