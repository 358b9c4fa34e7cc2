// Device time at the core's run loop: instructions counted as executed (the
// clock advances by their cycles, timing.h), due events run, and each
// peripheral access placed at the instruction that makes it, so that the clock
// stands at that instruction's cycle when the model sees the access.
#include "cpu.h"
#include "cpu_internal.h"

namespace emu {

using namespace cpu_detail;

void Cpu::countInstructions(const thumb::BlockInfo& block, unsigned from, unsigned to) {
    if (to <= from) {
        return;
    }
    countInstructions(block, from, to, cyclesOf(block, from, to));
}

void Cpu::countInstructions(const thumb::BlockInfo& block, unsigned from, unsigned to,
                            std::uint64_t cycles) {
    if (to <= from) {
        return;
    }
    std::uint64_t waits = cycles - (to - from);
    if (exceptions_.fpSavePending() && Timing::savesFpFrame(block, from, to)) {
        exceptions_.fpSaved();
        waits -= ExceptionUnit::kFpFrameCycles;
        stats_.exceptionCycles += ExceptionUnit::kFpFrameCycles;
    }
    stats_.waitCycles += waits;
    clock_.advanceCycles(cycles);
    instructions_ += to - from;
}

void Cpu::runEvents() {
    if (clock_.runDue() != 0) {
        idle_.eventsRan();  // what the loop reads may have changed
    }
    if (done_ != nullptr && *done_ && (*done_)()) {
        conditionMet_ = true;
    }
    timing_.refresh();
}

void Cpu::beforeAccess(std::uint32_t address, unsigned, bool) {
    if (current_ != nullptr) {
        if (auto k = timing_.placeAccess(*current_, counted_, address)) {
            if (*k > counted_) {
                countInstructions(*current_, counted_, *k);
                counted_ = *k;
            }
            timing_.placed(*current_, *k, address);
        } else {
            timing_.countUnplaced();
        }
    }
    if (clock_.cycles() >= timing_.limit()) {
        runEvents();
    }
}

void Cpu::afterRead(std::uint32_t address, unsigned size, std::uint32_t value, bool timeVarying,
                    bool pure) {
    idle_.afterRead(address, size, value, timeVarying, pure);
    timing_.refresh();  // the access may have scheduled or cancelled events
}

void Cpu::afterWrite(std::uint32_t, unsigned, std::uint32_t) {
    idle_.afterWrite();
    timing_.refresh();
}

void Cpu::countRestOfBlock() {
    if (current_ == nullptr) {
        return;
    }
    unsigned done = current_->count;
    if (cause_ == Cause::Synchronous || cause_ == Cause::Breakpoint) {
        done = timing_.indexInBlock(*current_, causePc_);
    } else if (cause_ == Cause::Cut) {
        done = armedIndex_;
    }
    countInstructions(*current_, counted_, done);
    current_ = nullptr;
}

}  // namespace emu
