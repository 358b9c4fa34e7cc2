// The core's Unicorn hooks: at each block, count the one before, run due events,
// stop in front of a block for a pending exception, or arm a stop inside it
// for an event that may interrupt; code hooks for those stops and for
// breakpoints; processor exceptions, invalid accesses, and translations counted.
#include "cpu.h"
#include "cpu_internal.h"
#include "direct_stores.h"

#include <algorithm>
#include <string>
#include <vector>

namespace emu {

using namespace cpu_detail;

void Cpu::blockHook(uc_struct*, std::uint64_t address, std::uint32_t size, void* user) {
    static_cast<Cpu*>(user)->onBlock(static_cast<std::uint32_t>(address), size);
}

void Cpu::translationHook(uc_struct*, void*, void*, void* user) {
    ++static_cast<Cpu*>(user)->stats_.translations;
}

void Cpu::stopHook(uc_struct* uc, std::uint64_t address, std::uint32_t, void* user) {
    auto* cpu = static_cast<Cpu*>(user);
    if (cpu->stepping_) {
        // Steps run breakpoints' instructions; they end in front of the next one.
        if (address == cpu->stepEnd_) {
            cpu->stopBefore(static_cast<std::uint32_t>(address));
        }
        return;
    }
    if (cpu->armedStop_ && *cpu->armedStop_ == address) {
        cpu->armedStop_.reset();
        cpu->cause_ = Cause::Cut;
        ++cpu->stats_.cuts;
        uc_emu_stop(uc);
    } else if (cpu->engine_.isBreakpoint(static_cast<std::uint32_t>(address))) {
        // A breakpoint: the instruction does not run. Steps run it.
        cpu->cause_ = Cause::Breakpoint;
        cpu->causePc_ = static_cast<std::uint32_t>(address);
        uc_emu_stop(uc);
    }
}

void Cpu::addStopHook(std::uint32_t address) {
    engine_.addCodeHook(address, reinterpret_cast<void*>(&Cpu::stopHook), this);
    ++stats_.stopHooks;
}

void Cpu::interruptHook(uc_struct* uc, std::uint32_t intno, void* user) {
    auto* cpu = static_cast<Cpu*>(user);
    cpu->cause_ =
        intno == ExceptionUnit::kExcpExceptionExit ? Cause::ExceptionReturn : Cause::Synchronous;
    cpu->causeIntno_ = intno;
    cpu->causePc_ = cpu->pc();
    uc_emu_stop(uc);
}

bool Cpu::invalidHook(uc_struct*, int type, std::uint64_t address, int size, std::int64_t,
                      void* user) {
    auto* cpu = static_cast<Cpu*>(user);
    const auto a = static_cast<std::uint32_t>(address);
    std::string what;
    bool fetch = false;
    switch (type) {
        case UC_MEM_READ_UNMAPPED:
            what = "read of unmapped address";
            break;
        case UC_MEM_WRITE_UNMAPPED:
            what = "write to unmapped address";
            break;
        case UC_MEM_FETCH_UNMAPPED:
            what = "instruction fetch from unmapped address";
            fetch = true;
            break;
        case UC_MEM_WRITE_PROT:
            what = "write to read-only memory at";
            break;
        case UC_MEM_READ_PROT:
            what = "read of protected memory at";
            break;
        case UC_MEM_FETCH_PROT:
            what = "instruction fetch from non-executable address";
            fetch = true;
            break;
        default:
            what = "access to";
            break;
    }
    std::string message = "BusFault: " + what + " " + hex32(a);
    if (!fetch) {
        message += " (" + std::to_string(size) + " bytes)";
        std::uint32_t at = cpu->pc();
        if (cpu->current_ != nullptr) {
            if (auto k = cpu->timing_.placeAccess(*cpu->current_, cpu->counted_, a)) {
                for (const auto& m : cpu->current_->memory) {
                    if (m.index == *k) {
                        at = m.address;
                    }
                }
            }
        }
        message += " by the instruction at " + hex32(at);
    }
    cpu->cause_ = Cause::Memory;
    cpu->setFault(Fault::Kind::Memory, message);
    return false;
}

CachedBlock& Cpu::blockAt(std::uint32_t address, std::uint32_t size) {
    CachedBlock& slot = blockCache_.slotFor(address);
    if (BlockCache::holds(slot, address, size)) {
        return slot;
    }
    return blockMissed(address, size);
}

CachedBlock& Cpu::blockMissed(std::uint32_t address, std::uint32_t size) {
    bool decoded = false;
    CachedBlock& slot = blockCache_.fill(address, size, decoded);
    // Code on a RAM page for the first time: the block runs once stores there
    // look for code again.
    rearmStores_ =
        rearmStores_ || (decoded && directStores_ && directStores_->codeAt(address, size));
    return slot;
}

// The next event that may raise an interrupt may fall between two instructions
// of this block: the block then stops at that boundary (after an IT block,
// which Unicorn runs as one step), so that the event happens there and whatever
// it raises is taken there. Other events wait for the block's end (or the next
// peripheral access) and run at their own time. False when the instruction has
// no stop hook yet: the block must be stopped in front of and run again.
bool Cpu::armStopInside(const thumb::BlockInfo& block, std::uint64_t cycles) {
    armedStop_.reset();
    const std::uint64_t ahead = timing_.interruptLimit() - clock_.cycles();
    return ahead >= cycles || armStopAt(block, ahead);
}

bool Cpu::armStopAt(const thumb::BlockInfo& block, std::uint64_t ahead) {
    const unsigned index = block.boundaryAtOrAfter(
        timing_.indexAfterCycles(block, ahead, exceptions_.fpSavePending()));
    if (index >= block.count) {
        return true;
    }
    const std::uint32_t at = timing_.addressOfIndex(block, index);
    if (!hasStopHook(at)) {
        // Hooks are added between runs: dropping a translation from inside one of
        // its own hooks makes Unicorn leave the hook by a long jump.
        pendingStopHook_ = at;
        rerunBlock_ = block.address;
        return false;
    }
    armedStop_ = at;
    armedIndex_ = index;
    return true;
}

void Cpu::stopBefore(std::uint32_t address) {
    cause_ = Cause::BeforeBlock;
    stoppedBefore_ = address;
    engine_.stop();
}

// Called for every block the processor runs: the common path (a block in the
// cache, no head of a loop, no event due, nothing pending) is kept short; what
// is rarer lives in functions of its own.
void Cpu::onBlock(std::uint32_t address, std::uint32_t size) {
    if (stepping_) {
        // Steps count themselves. A step runs its own block up to the address
        // after it; a block entered next came from a branch the step took.
        if (stepBlocks_++ != 0) {
            stopBefore(address);
        }
        return;
    }
    ++stats_.blockHooks;
    if (current_ != nullptr) {
        if (counted_ == 0 && currentCyclesAt_ == timing_.waitStateChanges() && !currentUsesFp_) {
            // The whole block at the cost worked out as it began (most blocks).
            clock_.advanceCycles(currentCycles_);
            instructions_ += currentCount_;
            stats_.waitCycles += currentCycles_ - currentCount_;
        } else if (counted_ == 0 && currentCyclesAt_ == timing_.waitStateChanges()) {
            countInstructions(*current_, 0, current_->count, currentCycles_);
        } else {
            countInstructions(*current_, counted_, current_->count);
        }
        current_ = nullptr;
    }
    auto stop = [&] { stopBefore(address); };
    if (fault_ || stopAtNextBlock_ || conditionMet_ ||
        haltRequested_.load(std::memory_order_relaxed)) {
        return stop();
    }
    CachedBlock& hot = blockAt(address, size);
    if (rearmStores_) {
        return stop();
    }
    const thumb::BlockInfo& block = hot.block->info;
    if (hot.usesFp && !scs_.fpuEnabled()) {
        cause_ = Cause::Synchronous;
        causeIntno_ = ExceptionUnit::kExcpNocp;
        causePc_ = block.firstFpAddress;
        engine_.stop();
        return;
    }
    // The head of a block cut short by an event was tracked when it first came up.
    const bool resumed = rerunBlock_ == address;
    rerunBlock_.reset();
    if (idleSkip_ && !resumed) {
        idle_.track(hot);
        if (idle_.quiet()) {
            return stop();
        }
    }
    if (clock_.cycles() >= timing_.limit()) {
        runEvents();
        if (conditionMet_ || fault_ || clock_.now() >= timing_.deadline()) {
            return stop();
        }
    }
    if (scs_.anyPending() && exceptions_.waiting()) {
        return stop();
    }
    std::uint64_t cycles = hot.cycles;
    if (exceptions_.fpSavePending() || hot.cyclesAt != timing_.waitStateChanges()) {
        cycles = blockCycles(*hot.block);
        hot.cycles = hot.block->cycles;
        hot.cyclesAt = hot.block->cyclesAt;
    }
    if (!armStopInside(block, cycles)) {
        return stop();  // the block runs again, translated with its stop hook
    }
    current_ = &block;
    currentCount_ = hot.count;
    currentUsesFp_ = hot.usesFp;
    currentCycles_ = cycles;
    currentCyclesAt_ = timing_.waitStateChanges();
    counted_ = 0;
    timing_.forgetPlaced();
}

}  // namespace emu
