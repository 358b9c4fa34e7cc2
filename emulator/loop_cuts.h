// Cuts of a waiting loop, remembered.
//
// When an event that may interrupt falls inside the head block of a loop the
// idle skip runs, the CPU runs that block only up to the event (a cut), so the
// interrupt is taken at its own instruction. Unicorn makes every cut a fresh
// translation and drops the block's own translation with it, and never gives
// their space back short of a full flush, which on this Unicorn costs a
// gigabyte: one cut per event, a run of hours would fill its translation
// buffer. But a loop the idle skip runs repeats itself: the same cut from the
// same registers, reading the same memory, leaves the same registers. So the
// first such cut is run and its outcome kept; a later one that matches it
// takes the kept registers without running, exactly where running it would
// have left them. A cut is kept only when it reads no peripheral and at most
// one word of memory, by its first instruction (so that its address rests on
// the registers compared), and changes no more than the core registers and
// the condition flags.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace emu {

class LoopCuts {
  public:
    // r0-r12, SP, LR, xPSR, CONTROL, PRIMASK, BASEPRI, FAULTMASK.
    using Registers = std::array<std::uint32_t, 20>;

    struct Key {
        std::uint32_t head = 0;     // the loop's head block
        unsigned instructions = 0;  // run before the cut
        Registers before{};
        // The one word the cut instructions read, if any (by the first of them).
        std::optional<std::uint32_t> wordAddress;
        std::uint32_t word = 0;
        bool operator==(const Key&) const = default;
    };
    struct Outcome {
        Registers after{};
        std::uint32_t nzcv = 0;  // the flags, as Unicorn's APSR_NZCV reads them
        std::uint32_t pc = 0;
    };

    const Outcome* find(const Key& key) const;
    void remember(const Key& key, const Outcome& outcome);
    // Code or memory changed under the loops.
    void clear() { entries_.clear(); }

    std::size_t size() const { return entries_.size(); }

  private:
    // Loops whose registers differ from pass to pass (a counter, a pointer)
    // give a new key each pass: the table starts afresh when full.
    static constexpr std::size_t kCapacity = 4096;
    struct KeyHash {
        std::size_t operator()(const Key& k) const;
    };
    std::unordered_map<Key, Outcome, KeyHash> entries_;
};

}  // namespace emu
