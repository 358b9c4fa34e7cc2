// What the idle skip keeps of a loop head: the core's state at a visit, the
// peripheral reads of an iteration, and records of waiting iterations.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "thumb.h"

namespace emu {

struct IdleSnapshot {
    std::array<std::uint32_t, 20> core{};
    std::array<std::uint32_t, 33> fp{};
    bool withFp = false;
    // Only the registers an iteration from the head may write are read, as
    // the decoder tells (an exception ends the iteration, and a
    // floating-point instruction spoils the comparison anyway): of r0-r14
    // these, xPSR always, and of CONTROL, PRIMASK, BASEPRI and FAULTMASK
    // those MSR or CPS write.
    thumb::RegMask regs = 0;
    thumb::SpecialMask specials = 0;
    bool operator==(const IdleSnapshot& o) const {
        return core == o.core && withFp == o.withFp && regs == o.regs && specials == o.specials &&
               (!withFp || fp == o.fp);
    }
};

struct IdleRead {
    std::uint32_t address;
    std::uint32_t value;
    unsigned size = 4;
    bool operator==(const IdleRead&) const = default;
};

// A waiting loop's iteration as it was seen once: from this state of the
// registers it reads or writes (`state.regs`), the status and special
// registers, with these peripheral reads, it came back to the same state
// after `period` cycles, writing nothing.
struct IdleRecord {
    IdleSnapshot state;
    std::vector<IdleRead> reads;
    std::uint64_t period = 0;
    std::uint64_t waitStates = 0;  // the wait-state change count it was seen at
};

}  // namespace emu
