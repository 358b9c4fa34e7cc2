// The block cache on a bare engine: hits, misses and evictions of its slots,
// blocks decoded once, what a slot copies of its block, loop heads learnt
// from backward branches, and clearing when code changes.
#include "block_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace emu::test {
namespace {

constexpr std::uint16_t kMovsR0 = 0x2001, kBxLr = 0x4770, kLdrR0R1 = 0x6808, kStrR0R1 = 0x6008;
constexpr std::uint16_t kVmov[] = {0xEE00, 0x0A10};
constexpr std::uint32_t kRam = 0x20000000;

class BlockCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(uc_mem_map(engine.handle(), 0, 0x40000, UC_PROT_ALL), UC_ERR_OK);
        ASSERT_EQ(uc_mem_map(engine.handle(), kRam, 0x10000, UC_PROT_ALL), UC_ERR_OK);
    }
    std::uint32_t put(std::uint32_t at, const std::vector<std::uint16_t>& code) {
        EXPECT_TRUE(engine.write(at, code.data(), 2 * code.size()));
        return static_cast<std::uint32_t>(2 * code.size());
    }
    // The block through the block hook's path: its slot, or a miss that fills it.
    CachedBlock& look(std::uint32_t at, std::uint32_t size, bool& decoded) {
        decoded = false;
        CachedBlock& slot = cache.slotFor(at);
        return BlockCache::holds(slot, at, size) ? slot : cache.fill(at, size, decoded);
    }
    bool held(std::uint32_t at, std::uint32_t size) {
        return BlockCache::holds(cache.slotFor(at), at, size);
    }

    Engine engine;
    BlockCache cache{engine};
};

TEST_F(BlockCacheTest, ABlockIsDecodedOnceAndItsSlotHitsUntilEvicted) {
    const std::uint32_t size = put(0x100, {kMovsR0, kBxLr});
    // The same slot: slots go by address, 1024 halfword addresses apart.
    constexpr std::uint32_t kRival = 0x100 + 2 * BlockCache::kSlots;
    put(kRival, {kMovsR0, kBxLr});
    bool decoded = false;
    EXPECT_FALSE(held(0x100, size));
    CachedBlock& first = look(0x100, size, decoded);
    EXPECT_TRUE(decoded);
    BlockEntry* entry = first.block;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->info.address, 0x100u);
    EXPECT_EQ(&look(0x100, size, decoded), &first);
    EXPECT_FALSE(decoded) << "a hit";
    EXPECT_FALSE(held(0x100, 2)) << "another size at the same address is another block";

    look(kRival, size, decoded);
    EXPECT_TRUE(decoded);
    EXPECT_FALSE(held(0x100, size)) << "evicted";
    CachedBlock& again = look(0x100, size, decoded);
    EXPECT_FALSE(decoded) << "kept, only no longer in its slot";
    EXPECT_EQ(again.block, entry);
    EXPECT_EQ(cache.blocks(), 2u);
}

TEST_F(BlockCacheTest, ASlotCopiesWhatTheBlockHookReads) {
    struct Case {
        const char* what;
        std::uint32_t at;
        std::vector<std::uint16_t> code;
        unsigned count;
        bool writes, usesFp, recordable;
        unsigned loads;
    };
    const Case cases[] = {
        {"a load in flash", 0x300, {kLdrR0R1, kBxLr}, 2, false, false, true, 1},
        {"the same load in RAM: no record",
         kRam + 0x300,
         {kLdrR0R1, kBxLr},
         2,
         false,
         false,
         false,
         1},
        {"a store", 0x400, {kStrR0R1, kBxLr}, 2, true, false, true, 0},
        {"floating point: its reads are not known",
         0x500,
         {kVmov[0], kVmov[1], kBxLr},
         2,
         false,
         true,
         false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t size = put(c.at, c.code);
        bool decoded = false;
        const CachedBlock& slot = look(c.at, size, decoded);
        EXPECT_EQ(slot.count, c.count);
        EXPECT_EQ(slot.writes, c.writes);
        EXPECT_EQ(slot.usesFp, c.usesFp);
        EXPECT_EQ(slot.recordable, c.recordable);
        EXPECT_EQ(slot.loads, c.loads);
        EXPECT_EQ(slot.readsRegs, slot.block->info.readsRegs);
        EXPECT_EQ(slot.writesRegs, slot.block->info.writesRegs);
        EXPECT_FALSE(slot.loopHead);
    }
}

// A backward branch makes its target a loop head: blocks decoded there before
// learn it (and the slots forget their copies), blocks decoded there later
// know it; a forward branch heads nothing.
TEST_F(BlockCacheTest, BackwardBranchesMakeLoopHeads) {
    const std::uint32_t head = put(0x200, {kMovsR0, kBxLr});
    const std::uint32_t headLater = put(0x280, {kMovsR0, kBxLr});
    bool decoded = false;
    look(0x200, head, decoded);
    const std::uint32_t forward = put(0x240, {0xE000});  // b 0x244
    look(0x240, forward, decoded);
    EXPECT_FALSE(cache.isLoopHead(0x244));
    EXPECT_TRUE(held(0x200, head)) << "no new head: the slots stay";

    const std::uint32_t back = put(0x204, {0xE7FC});  // b 0x200
    look(0x204, back, decoded);
    EXPECT_TRUE(cache.isLoopHead(0x200));
    EXPECT_FALSE(held(0x200, head)) << "the slots forget their copies";
    CachedBlock& learnt = look(0x200, head, decoded);
    EXPECT_FALSE(decoded);
    EXPECT_TRUE(learnt.loopHead);
    EXPECT_TRUE(learnt.block->loopHead);

    const std::uint32_t backLater = put(0x284, {0xE7FC});  // b 0x280, before 0x280 is decoded
    look(0x284, backLater, decoded);
    CachedBlock& known = look(0x280, headLater, decoded);
    EXPECT_TRUE(decoded);
    EXPECT_TRUE(known.loopHead);
}

TEST_F(BlockCacheTest, ClearingForgetsBlocksAndHeadsAndDecodesAgain) {
    const std::uint32_t size = put(0x200, {kMovsR0, kBxLr});
    const std::uint32_t back = put(0x204, {0xE7FC});  // b 0x200
    bool decoded = false;
    look(0x204, back, decoded);
    ASSERT_TRUE(look(0x200, size, decoded).loopHead);

    put(0x200, {kStrR0R1, kBxLr});  // the code changes
    cache.clear();
    EXPECT_EQ(cache.blocks(), 0u);
    EXPECT_FALSE(cache.isLoopHead(0x200));
    EXPECT_FALSE(held(0x200, size));
    const CachedBlock& fresh = look(0x200, size, decoded);
    EXPECT_TRUE(decoded);
    EXPECT_TRUE(fresh.writes) << "decoded from the code as it is now";
    EXPECT_FALSE(fresh.loopHead);
}

}  // namespace
}  // namespace emu::test
