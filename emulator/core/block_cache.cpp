// The block cache (block_cache.h): decoding blocks, learning loop heads, and
// forgetting it all.
#include "block_cache.h"

#include <utility>

namespace emu {

BlockEntry& BlockCache::decode(std::uint64_t key, std::uint32_t address, std::uint32_t size) {
    std::vector<std::uint8_t> code(size);
    if (size != 0 && !engine_.read(address, code.data(), size)) {
        code.assign(size, 0);
    }
    BlockEntry entry;
    entry.info = thumb::decodeBlock(address, code.data(), size);
    entry.loopHead = loopHeads_.contains(address);
    const std::optional<std::uint32_t> target = entry.info.branchTarget;
    BlockEntry& kept = blocks_.emplace(key, std::move(entry)).first->second;
    if (target && *target < address + size && loopHeads_.insert(*target).second) {
        // A new loop head: blocks already decoded there learn it, and the
        // cache forgets what it copied of them.
        for (auto& [k, e] : blocks_) {
            e.loopHead = e.loopHead || e.info.address == *target;
        }
        slots_->fill(CachedBlock{});
    }
    return kept;
}

void BlockCache::clear() {
    blocks_.clear();
    loopHeads_.clear();
    slots_->fill(CachedBlock{});
}

}  // namespace emu
