// The core's Unicorn engine: code hooks that work on code already translated,
// the breakpoint set, register and memory access.
#include "engine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

constexpr std::uint32_t kCode = 0x1000;
// movs r0, #1; movs r1, #2; movs r2, #3; bx r3. The run ends at r3, away from
// the code: Unicorn drops the translation in front of a run's end address.
constexpr std::array<std::uint8_t, 8> kProgram = {0x01, 0x20, 0x02, 0x21, 0x03, 0x22, 0x18, 0x47};
constexpr std::uint32_t kEnd = 0x8000;

struct Hits {
    unsigned count = 0;
    std::uint64_t address = 0;
};

void onCode(uc_struct* uc, std::uint64_t address, std::uint32_t, void* user) {
    auto* hits = static_cast<Hits*>(user);
    ++hits->count;
    hits->address = address;
    uc_emu_stop(uc);
}

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(uc_mem_map(engine.handle(), 0, 0x10000, UC_PROT_ALL), UC_ERR_OK);
        ASSERT_TRUE(engine.write(kCode, kProgram.data(), kProgram.size()));
    }
    void runFromStart() {
        for (int r : {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2}) {
            engine.writeReg32(r, 0);
        }
        engine.writeReg32(UC_ARM_REG_R3, kEnd | 1u);
        ASSERT_EQ(engine.start(kCode | 1u, kEnd), UC_ERR_OK);
    }
    emu::Engine engine;
};

TEST_F(EngineTest, CodeHookAddedAfterTranslationStopsBeforeItsInstruction) {
    runFromStart();  // translates the block without the hook
    EXPECT_EQ(engine.reg(UC_ARM_REG_R2), 3u);

    Hits hits;
    EXPECT_FALSE(engine.hasCodeHook(kCode + 2));
    engine.addCodeHook(kCode + 2, reinterpret_cast<void*>(&onCode), &hits);
    EXPECT_TRUE(engine.hasCodeHook(kCode + 2));
    EXPECT_FALSE(engine.hasCodeHook(kCode));
    EXPECT_FALSE(engine.hasCodeHook(kCode + 4));

    runFromStart();
    EXPECT_EQ(hits.count, 1u);
    EXPECT_EQ(hits.address, kCode + 2);
    EXPECT_EQ(engine.reg(UC_ARM_REG_R0), 1u);
    EXPECT_EQ(engine.reg(UC_ARM_REG_R1), 0u);  // the hooked instruction has not run
    EXPECT_EQ(engine.reg(UC_ARM_REG_R2), 0u);
}

TEST_F(EngineTest, CodeHooksStaySortedWhateverTheOrderTheyCameIn) {
    Hits hits;
    for (std::uint32_t a : {0x3000u, 0x1000u, 0x2000u, 0x1800u}) {
        engine.addCodeHook(a, reinterpret_cast<void*>(&onCode), &hits);
    }
    for (std::uint32_t a : {0x1000u, 0x1800u, 0x2000u, 0x3000u}) {
        EXPECT_TRUE(engine.hasCodeHook(a)) << std::hex << a;
    }
    for (std::uint32_t a : {0x0u, 0x1002u, 0x2800u, 0x3002u}) {
        EXPECT_FALSE(engine.hasCodeHook(a)) << std::hex << a;
    }
}

TEST_F(EngineTest, BreakpointsAreASet) {
    EXPECT_FALSE(engine.anyBreakpoint());
    engine.setBreakpoint(0x1000, true);
    engine.setBreakpoint(0x1000, true);
    engine.setBreakpoint(0x2000, true);
    EXPECT_TRUE(engine.isBreakpoint(0x1000));
    EXPECT_TRUE(engine.isBreakpoint(0x2000));
    EXPECT_FALSE(engine.isBreakpoint(0x1002));
    engine.setBreakpoint(0x1000, false);  // once is enough, though set twice
    EXPECT_FALSE(engine.isBreakpoint(0x1000));
    EXPECT_TRUE(engine.anyBreakpoint());
    engine.setBreakpoint(0x3000, false);  // never set: nothing changes
    engine.setBreakpoint(0x2000, false);
    EXPECT_FALSE(engine.anyBreakpoint());
}

TEST_F(EngineTest, RegistersAndMemoryReadBackAndUnmappedMemoryFails) {
    engine.writeReg32(UC_ARM_REG_R7, 0xDEADBEEF);
    std::uint32_t value = 0x12345678;
    engine.writeReg(UC_ARM_REG_LR, &value);
    EXPECT_EQ(engine.reg(UC_ARM_REG_R7), 0xDEADBEEFu);
    EXPECT_EQ(engine.reg(UC_ARM_REG_LR), 0x12345678u);

    int ids[2] = {UC_ARM_REG_R7, UC_ARM_REG_LR};
    std::uint32_t out[2] = {};
    void* ptrs[2] = {&out[0], &out[1]};
    engine.readRegs(ids, ptrs, 2);
    EXPECT_EQ(out[0], 0xDEADBEEFu);
    EXPECT_EQ(out[1], 0x12345678u);

    const std::uint32_t word = 0xA5A5C3C3;
    ASSERT_TRUE(engine.write(0xFFFC, &word, sizeof word));  // the mapped page's last word
    std::uint32_t back = 0;
    ASSERT_TRUE(engine.read(0xFFFC, &back, sizeof back));
    EXPECT_EQ(back, word);
    EXPECT_FALSE(engine.read(0xFFFE, &back, sizeof back));  // runs past the mapping
    EXPECT_FALSE(engine.write(0x20000, &word, sizeof word));
}

}  // namespace
