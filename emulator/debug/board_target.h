// The emulated board as the debugger's target: registers and memory of the
// core (peripheral registers read without side effects), breakpoints as hooks
// at their addresses only, watchpoints as hooks on the watched ranges (stopping
// right after the access), single steps that mask interrupts,
// and the board's own monitor commands (button, far end, time, LED).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "debug/target.h"
#include "debug/watch_hooks.h"

namespace emu::debug {

class BoardTarget : public Target {
  public:
    explicit BoardTarget(Board& board) : board_(board), watches_(board.cpu()) {}

    std::optional<std::uint64_t> readRegister(unsigned n) override;
    bool writeRegister(unsigned n, std::uint64_t value) override;
    std::vector<std::uint8_t> readMemory(std::uint32_t address, std::size_t n) override;
    bool writeMemory(std::uint32_t address, const std::vector<std::uint8_t>& data) override;
    bool insertBreak(BreakKind kind, std::uint32_t address, std::uint32_t length) override;
    bool removeBreak(BreakKind kind, std::uint32_t address, std::uint32_t length) override;
    StopEvent step() override;
    bool monitor(const std::string& command, std::string& output) override;
    std::string memoryMap() override;
    bool flashErase(std::uint32_t address, std::uint32_t length) override;
    bool flashWrite(std::uint32_t address, const std::vector<std::uint8_t>& data) override;

    // Flash sectors (main flash and information memory alike).
    static constexpr std::uint32_t kSectorSize = 4096;

    // Drops every breakpoint and watchpoint (the debugger has gone).
    void clearBreaks();
    bool hasWatchpoints() const { return !watches_.empty(); }
    bool hasBreakpointAt(std::uint32_t address) const { return breaks_.count(address) != 0; }
    // The breakpoint kind set at an address (hardware if both are).
    BreakKind breakKindAt(std::uint32_t address) const;
    // The watchpoint an access hit since the last call, if any. gdb's next
    // step (over the access, which has been made) then runs nothing.
    std::optional<StopEvent> takeWatchHit();
    // The board runs again: a step after this is a step.
    void resumed() { watchReported_ = false; }

  private:
    struct Breaks {
        unsigned software = 0;
        unsigned hardware = 0;
    };

    bool plainMemory(std::uint32_t address, std::uint32_t length) const;
    // Inside main flash or information memory, clear of the device descriptor.
    static bool programmable(std::uint32_t address, std::uint32_t length);
    static bool inFlash(std::uint32_t address);
    // Runs the handlers of pending interrupts until the core is back at the
    // step's pc; a stop when something stopped it inside them.
    std::optional<StopEvent> runPendingHandlers();
    bool peripheralAccess(std::uint32_t address, std::size_t n, std::uint8_t* bytes, bool write);

    Board& board_;
    std::map<std::uint32_t, Breaks> breaks_;
    WatchHooks watches_;
    bool watchReported_ = false;  // the last stop was a watchpoint's
    bool maskSteps_ = true;       // monitor maskisr
};

}  // namespace emu::debug
