// Cuts of waiting loops, kept in a hash table.
#include "loop_cuts.h"

#include <functional>

namespace emu {

// Stores the outcomes of cuts in a hash table, hashing every field of the key; find returns a
// pointer into the table or null, and remember adds or replaces an entry.
std::size_t LoopCuts::KeyHash::operator()(const Key& k) const {
    std::size_t h = std::hash<std::uint64_t>{}((std::uint64_t{k.head} << 8) ^ k.instructions);
    auto mix = [&h](std::uint64_t v) {
        h ^= std::hash<std::uint64_t>{}(v) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    };
    for (const std::uint32_t r : k.before) {
        mix(r);
    }
    // A missing address hashes like 0xFFFFFFFF, but key equality still tells them apart.
    mix(k.wordAddress.value_or(0xFFFFFFFFu));
    mix(k.word);
    return h;
}

const LoopCuts::Outcome* LoopCuts::find(const Key& key) const {
    const auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

void LoopCuts::remember(const Key& key, const Outcome& outcome) {
    if (entries_.size() >= kCapacity) {
        // This ends the life of pointers find returned.
        entries_.clear();
    }
    entries_.insert_or_assign(key, outcome);
}

}  // namespace emu
