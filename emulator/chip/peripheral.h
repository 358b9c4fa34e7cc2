// What every peripheral model offers the bus: register reads and writes at
// offsets inside its window. Nothing but the bus touches a model's registers.
#pragma once

#include <cstdint>
#include <string>

#include "memory_map.h"

namespace emu {

class Peripheral {
  public:
    virtual ~Peripheral() = default;

    // Short name for messages ("eUSCI_A2", "Timer32").
    virtual std::string name() const = 0;

    // size is 1, 2 or 4 bytes; offset is from the model's base address.
    virtual std::uint32_t read(std::uint32_t offset, unsigned size) = 0;
    virtual void write(std::uint32_t offset, unsigned size, std::uint32_t value) = 0;
    // Back to the power-on state, as after a chip reset: registers at their
    // reset values, nothing in flight. What the outside drives (pin levels) stays.
    virtual void reset() = 0;
    // What a read would return, without what reading does (a debugger's look at
    // a register). Models whose reads change state override it.
    virtual std::uint32_t peek(std::uint32_t offset, unsigned size) { return read(offset, size); }

    // True while the value a read of this offset returns can change without an
    // event on the clock (a running counter). The run loop may only skip idle
    // time in a polling loop whose reads are all stable.
    virtual bool readIsTimeVarying(std::uint32_t /*offset*/) const { return false; }
    // True when reading `size` bytes at this offset changes nothing in the model,
    // so that a second read, with no event in between, returns the same. A loop
    // whose reads are all such needs one iteration, not two, to show it waits.
    // Models opt in; by default a read may change state.
    virtual bool readIsPure(std::uint32_t /*offset*/, unsigned /*size*/) const { return false; }
};

// Where models raise device interrupt lines (n = 0 to 63; vector entry 16 + n).
// Lines are levels, as on the chip: a line stays requested while it is high.
class InterruptLines {
  public:
    virtual ~InterruptLines() = default;
    virtual void setLine(unsigned n, bool high) = 0;
};

// Reports once, on standard error, each register that the firmware writes and
// no model implements.
class UnmodelledReporter {
  public:
    virtual ~UnmodelledReporter() = default;
    virtual void unmodelledWrite(const std::string& model, std::uint32_t address,
                                 std::uint32_t value) = 0;
};

// A model's interrupt outputs, as its block in the memory map has them: its
// line `index` (below count()) is the block's device line `index`.
class IrqLines {
  public:
    IrqLines(InterruptLines& lines, const chip::Block& block)
        : lines_(&lines), first_(block.interrupt), count_(block.interrupts) {}
    void set(unsigned index, bool high) const { lines_->setLine(first_ + index, high); }
    unsigned count() const { return count_; }

  private:
    InterruptLines* lines_;
    unsigned first_;
    unsigned count_;
};

// Where a model notes a write it does not model, by offset in its window; the
// board binds it to the window's base, so that the note names the address. A
// model on its own (in a test) is at base 0.
class UnmodelledNote {
  public:
    UnmodelledNote(UnmodelledReporter& reporter, std::uint32_t base = 0)  // NOLINT: implicit
        : reporter_(&reporter), base_(base) {}
    void operator()(const std::string& what, std::uint32_t offset, std::uint32_t value) const {
        reporter_->unmodelledWrite(what, base_ + offset, value);
    }

  private:
    UnmodelledReporter* reporter_;
    std::uint32_t base_;
};

}  // namespace emu
