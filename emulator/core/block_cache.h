// The blocks the processor has run, decoded once each (thumb::decodeBlock) and
// kept by address and size with what the idle skip has learnt of them, the
// loop heads among them (targets of backward branches), and a direct-mapped
// cache in front of them that the block hook looks in first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine.h"
#include "idle_record.h"
#include "thumb.h"

namespace emu {

// A decoded block and what the idle skip has learnt of it as a loop head.
// What the block hook reads of it comes first, in one cache line.
struct alignas(64) BlockEntry {
    bool loopHead = false;  // a backward branch to it has been seen
    // Iterations from this head in a row that stored or changed the core's
    // state; after a few the head is passed over for a while (a computing
    // loop, not a waiting one), which spares its snapshots.
    std::uint8_t misses = 0;
    std::uint8_t passOver = 0;
    // The registers its iterations have written so far.
    thumb::RegMask compareRegs = 0;
    thumb::SpecialMask compareSpecials = 0;
    // What the whole block costs at the wait states of `cyclesAt` (a count of
    // wait-state changes), a floating-point frame's saving left out.
    std::uint64_t cycles = 0;
    std::uint64_t cyclesAt = 0;
    thumb::BlockInfo info;
    // Waiting iterations seen from this head (idle_skip.cpp), newest last,
    // and the registers any of them compares.
    std::vector<IdleRecord> records;
    thumb::RegMask recordRegs = 0;
};

// A slot of the direct-mapped cache, with a copy of what the block hook reads
// of the entry, so that a hit touches one cache line.
struct alignas(64) CachedBlock {
    std::uint64_t key = UINT64_MAX;
    BlockEntry* block = nullptr;
    std::uint64_t cycles = 0;  // the entry's cost as of cyclesAt
    std::uint64_t cyclesAt = 0;
    unsigned count = 0;
    thumb::RegMask writesRegs = 0;
    thumb::SpecialMask writesSpecial = 0;
    bool usesFp = false;
    bool writes = false;  // writesMemory or sideEffects
    bool loopHead = false;
    thumb::RegMask readsRegs = 0;
    std::uint8_t loads = 0;   // singleLoads, at most 255
    bool recordable = false;  // in flash, every load counted, reads known
};

class BlockCache {
  public:
    static constexpr std::size_t kSlots = 1024;

    explicit BlockCache(const Engine& engine) : engine_(engine) {}
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;

    // The slot a block at `address` goes in, and whether it holds the one of
    // `size` bytes there.
    CachedBlock& slotFor(std::uint32_t address) { return (*slots_)[slotOf(address)]; }
    static bool holds(const CachedBlock& slot, std::uint32_t address, std::uint32_t size) {
        return slot.key == keyOf(address, size);
    }
    // The block put in its slot, decoded from the engine's memory if it is
    // new (`decoded` then says so). The block hook's miss path: inline in the
    // caller's, as the decoding is not.
    CachedBlock& fill(std::uint32_t address, std::uint32_t size, bool& decoded) {
        const std::uint64_t key = keyOf(address, size);
        auto it = blocks_.find(key);
        decoded = it == blocks_.end();
        BlockEntry& e = decoded ? decode(key, address, size) : it->second;
        CachedBlock& slot = slotFor(address);
        slot = CachedBlock{
            key,
            &e,
            e.cycles,
            e.cyclesAt,
            e.info.count,
            e.info.writesRegs,
            e.info.writesSpecial,
            e.info.usesFp,
            e.info.writesMemory || e.info.sideEffects,
            e.loopHead,
            e.info.readsRegs,
            static_cast<std::uint8_t>(e.info.singleLoads < 255 ? e.info.singleLoads : 255),
            !e.info.otherLoads && !e.info.sideEffects && e.info.singleLoads < 255 &&
                e.info.address + e.info.size <= thumb::kFlashBanks * thumb::kFlashBankSize};
        return slot;
    }

    // Everything forgotten: code may have changed. Pointers to entries go.
    void clear();

    // Blocks decoded and loop heads known.
    std::size_t blocks() const { return blocks_.size(); }
    bool isLoopHead(std::uint32_t address) const { return loopHeads_.contains(address); }

  private:
    static std::uint64_t keyOf(std::uint32_t address, std::uint32_t size) {
        return (static_cast<std::uint64_t>(size) << 32) | address;
    }
    static std::size_t slotOf(std::uint32_t address) { return (address >> 1) % kSlots; }
    // A block seen for the first time, kept; a backward branch in it makes its
    // target a loop head.
    BlockEntry& decode(std::uint64_t key, std::uint32_t address, std::uint32_t size);

    // Apart from the object, so that the run loop's own fields share few
    // cache lines. The map's nodes never move, so the slots' pointers stay
    // good until the map is cleared; a new loop head empties the slots.
    std::unique_ptr<std::array<CachedBlock, kSlots>> slots_ =
        std::make_unique<std::array<CachedBlock, kSlots>>();
    std::unordered_map<std::uint64_t, BlockEntry> blocks_;
    // Targets of the backward branches decoded so far: the candidate loop heads.
    std::unordered_set<std::uint32_t> loopHeads_;
    const Engine& engine_;
};

}  // namespace emu
