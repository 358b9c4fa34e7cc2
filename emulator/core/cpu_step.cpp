// Single steps, for the timing checks and the debugger: exactly n
// instructions (an IT block with the instructions it makes conditional counts
// as each of them), pending exceptions taken between them, and breakpoints.
#include "cpu.h"
#include "cpu_internal.h"
#include "direct_stores.h"

#include <algorithm>
#include <array>
#include <bit>

namespace emu {

using namespace cpu_detail;

// A step ends at a stop hook on the address after its instructions, or in
// front of the block a branch takes it to (onBlock). Neither Unicorn's
// instruction count (it needs every translation made again with its counting
// hook, and a flush makes Unicorn 2.0.1 write over its whole translation
// buffer: a gigabyte resident from the first step on) nor its `until` address
// (every step then translates its code again) is used: the stop hook of an
// address is added once and kept, as a breakpoint's is.
Cpu::Stop Cpu::step(std::uint64_t n) {
    stepping_ = true;
    breakHit_.reset();
    forgetIdle();
    struct Leave {
        Cpu& c;
        ~Leave() { c.stepping_ = false; }
    } leave{*this};
    for (std::uint64_t i = 0; i < n; ++i) {
        if (fault_) {
            return Stop::Fault;
        }
        clock_.runDue();
        exceptions_.takePending();
        if (fault_) {
            return Stop::Fault;
        }
        timing_.refresh();
        const std::uint32_t before = pc();
        const unsigned length = stepLength(before);
        // The step's instructions as a block of their own: accesses inside it
        // are placed at their own instructions, and it costs what a block costs.
        std::array<std::uint8_t, 20> code{};
        readMemory(before, code.data(), code.size());
        std::uint32_t bytes = 0;
        for (unsigned k = 0; k < length && bytes + 2 <= code.size(); ++k) {
            const auto hw = static_cast<std::uint16_t>(code[bytes] | (code[bytes + 1] << 8));
            bytes += thumb::isWide(hw) ? 4 : 2;
        }
        stepBlock_ = thumb::decodeBlock(before, code.data(), std::min<std::uint32_t>(bytes, 20));
        if (directStores_ && directStores_->codeAt(before, bytes)) {
            rearmDirectStores();
        }
        current_ = &stepBlock_;
        currentCyclesAt_ = 0;
        counted_ = 0;
        timing_.forgetPlaced();
        stepBlocks_ = 0;
        stepEnd_ = before + bytes;
        if (!hasStopHook(stepEnd_)) {
            addStopHook(stepEnd_);
        }
        armedStop_.reset();
        startEmulation();
        const unsigned counted = current_ != nullptr ? counted_ : 0;
        current_ = nullptr;
        if (fault_) {
            return Stop::Fault;
        }
        // An undefined instruction does not complete; everything else does.
        const bool completed = cause_ != Cause::Synchronous || causePc_ != before;
        if (completed) {
            countInstructions(stepBlock_, counted, stepBlock_.count);
        }
        handleStopCause();
    }
    return fault_ ? Stop::Fault : Stop::Steps;
}

unsigned Cpu::stepLength(std::uint32_t at) const {
    std::uint16_t hw = 0;
    readMemory(at, &hw, 2);
    const unsigned mask = hw & 0xF;
    if ((hw & 0xFF00) != 0xBF00 || mask == 0) {
        return 1;
    }
    // Unicorn counts an IT instruction and the instructions it makes
    // conditional as one: each of them still costs its cycle.
    return 1 + 4 - static_cast<unsigned>(std::countr_zero(mask));
}

bool Cpu::setBreakpoint(std::uint32_t address, bool on) {
    // A breakpoint's address gets a stop hook once and keeps it: removing a
    // code hook while translations exist corrupts Unicorn 2.0.1's execution.
    engine_.setBreakpoint(address, on);
    if (on && !hasStopHook(address)) {
        addStopHook(address);
    }
    return true;
}

}  // namespace emu
