// Data watchpoints as the engine's memory-access hooks on the watched ranges
// only: the core runs at full speed, and an access to a watched range asks it
// to halt at the next block boundary, as the Cortex-M4's data watchpoints stop
// the core shortly after the access (the instruction that made it has run).
// At most the four comparators the chip's DWT unit has.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cpu.h"
#include "debug/target.h"

namespace emu::debug {

class WatchHooks {
  public:
    static constexpr unsigned kComparators = 4;

    explicit WatchHooks(Cpu& cpu) : cpu_(cpu) {}
    ~WatchHooks();
    WatchHooks(const WatchHooks&) = delete;
    WatchHooks& operator=(const WatchHooks&) = delete;

    // False when all comparators are in use or the engine refuses the hook.
    bool add(BreakKind kind, std::uint32_t address, std::uint32_t length);
    void remove(BreakKind kind, std::uint32_t address, std::uint32_t length);
    void clear();
    bool empty() const { return watches_.empty(); }
    // The first access that hit a watchpoint since the last call, if any.
    std::optional<StopEvent> takeHit();

  private:
    struct Watch {
        BreakKind kind;
        std::uint32_t address;
        std::uint32_t length;
        std::uint64_t hook;
    };
    static void onAccess(uc_struct* uc, int type, std::uint64_t address, int size,
                         std::int64_t value, void* user);
    void drop(const Watch& w);

    Cpu& cpu_;
    std::vector<Watch> watches_;
    std::optional<StopEvent> hit_;
};

}  // namespace emu::debug
