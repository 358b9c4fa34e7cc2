// What the remote protocol needs from the thing it debugs, so that the session
// logic can be driven by a fake in tests and by the emulated board in use.
// Register numbers are those of target_description.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emu::debug {

// The kinds of Z/z packets: code breakpoints and data watchpoints.
enum class BreakKind : unsigned { Software = 0, Hardware = 1, Write = 2, Read = 3, Access = 4 };

// Why the target stopped, for the stop reply.
struct StopEvent {
    enum class Why { Signal, Breakpoint, Watchpoint, Exited };
    Why why = Why::Signal;
    int signal = 5;  // SIGTRAP; 2 for an interrupt, 11 for a fault
    BreakKind kind = BreakKind::Software;
    std::uint32_t dataAddress = 0;  // watchpoints: the address the access touched
    int exitCode = 0;               // Exited
};

class Target {
  public:
    virtual ~Target() = default;

    virtual std::optional<std::uint64_t> readRegister(unsigned n) = 0;
    virtual bool writeRegister(unsigned n, std::uint64_t value) = 0;
    // Reads up to n bytes; returns those that could be read (stops at the first
    // address that cannot).
    virtual std::vector<std::uint8_t> readMemory(std::uint32_t address, std::size_t n) = 0;
    virtual bool writeMemory(std::uint32_t address, const std::vector<std::uint8_t>& data) = 0;

    // False: this kind, address or length cannot be had.
    virtual bool insertBreak(BreakKind kind, std::uint32_t address, std::uint32_t length) = 0;
    virtual bool removeBreak(BreakKind kind, std::uint32_t address, std::uint32_t length) = 0;

    // One instruction (or the entry into a pending exception).
    virtual StopEvent step() = 0;

    // A "monitor" command: its output (lines ending in '\n') and false when the
    // command is unknown or failed.
    virtual bool monitor(const std::string& command, std::string& output) = 0;

    // The memory map gdb is given (qXfer:memory-map:read), empty for none.
    virtual std::string memoryMap() { return {}; }
    // Flash programming, as gdb's load does it: whole sectors erased, bytes
    // programmed into them, then done. False: outside flash, not whole
    // sectors, or refused.
    virtual bool flashErase(std::uint32_t /*address*/, std::uint32_t /*length*/) { return false; }
    virtual bool flashWrite(std::uint32_t /*address*/, const std::vector<std::uint8_t>& /*data*/) {
        return false;
    }
    virtual bool flashDone() { return true; }
};

}  // namespace emu::debug
