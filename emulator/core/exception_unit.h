// Exception entry and return, which Unicorn leaves to us: which pending
// exception pre-empts, stacking of the basic or extended frame, EXC_RETURN,
// unstacking, tail-chaining, the cycles each costs, the lazy saving of a
// floating-point frame, and synchronous faults with their escalation to
// HardFault and lock-up.
//
// Timing. Entry costs kEntryCycles plus the vector read's flash wait states; a
// floating-point frame adds kFpFrameCycles at entry, or with lazy stacking
// (FPCCR.LSPEN) at the first floating-point instruction after it, and as much
// again at the return if it was saved. A return that finds an exception
// waiting to pre-empt the context it returns to goes straight to that handler
// in kTailChainCycles. Events that come due during an entry are seen at the
// handler's first instruction (an exception they raise pre-empts there: the
// core's late arrival is not modelled).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "clock.h"
#include "engine.h"
#include "fault.h"
#include "scs.h"
#include "timing.h"

namespace emu {

class ExceptionUnit {
  public:
    // Exception timing of the Cortex-M4 with zero-wait-state memory, as ARM
    // publishes it: entry 12 cycles to the handler's first instruction, return
    // 10 cycles to the interrupted one, a tail-chain 6; a floating-point frame
    // (17 words) costs 17 cycles more to save and 17 more to restore.
    static constexpr unsigned kEntryCycles = 12, kReturnCycles = 10, kTailChainCycles = 6,
                              kFpFrameCycles = Timing::kFpFrameCycles;

    // What the unit asks of the core it serves.
    class Core {
      public:
        enum class Spent { exception, waitStates };
        // The clock advances by `cycles`, counted as `what`.
        virtual void spendCycles(std::uint64_t cycles, Spent what) = 0;
        // The first fault raised stands: the run stops at the next block.
        virtual void raiseFault(Fault::Kind kind, const std::string& message) = 0;
        virtual bool faulted() const = 0;
        // The clock's events that are due run now.
        virtual void runEvents() = 0;
        // The core's state changed under the idle skip.
        virtual void forgetIdle() = 0;
        // The flash wait states of a read at `address`.
        virtual std::uint64_t flashReadCycles(std::uint32_t address) const = 0;

      protected:
        ~Core() = default;
    };

    // Unicorn's numbers for the processor exceptions it raises.
    static constexpr std::uint32_t kExcpUdef = 1, kExcpSwi = 2, kExcpPrefetchAbort = 3,
                                   kExcpDataAbort = 4, kExcpBkpt = 7, kExcpExceptionExit = 8,
                                   kExcpNocp = 17, kExcpInvState = 18, kExcpUnaligned = 22;

    ExceptionUnit(Engine& engine, SystemControl& scs, Core& core)
        : engine_(engine), scs_(scs), core_(core) {}
    ExceptionUnit(const ExceptionUnit&) = delete;
    ExceptionUnit& operator=(const ExceptionUnit&) = delete;

    // An entry reserved the floating-point frame but left the saving of the
    // registers to the first floating-point instruction (FPCCR.LSPACT).
    bool fpSavePending() const { return fpSavePending_; }
    // That instruction ran: the registers are saved (its cycles are its own).
    void fpSaved() { fpSavePending_ = false; }

    // Entering an exception whose handler starts here is the firmware's end.
    void setTrapHandler(std::optional<std::uint32_t> address) { trap_ = address; }

    // Core reset: thread mode, no frame pending.
    void reset();

    // The exception that pre-empts now, if any.
    std::optional<unsigned> preempting() const;
    bool waiting() const { return preempting().has_value(); }
    // Takes pending exceptions while one pre-empts, the clock's due events
    // run after each entry.
    void takePending();

    enum class Entry { Stacking, TailChain };
    void take(unsigned exception, std::uint32_t returnAddress, Entry entry = Entry::Stacking);
    // A branch to `excReturn`, an EXC_RETURN value, by the running handler.
    void exceptionReturn(std::uint32_t excReturn);
    // Unicorn stopped at processor exception `intno` of the instruction at `at`.
    void processorException(std::uint32_t intno, std::uint32_t at);
    // A fault of kind `fault` (MemManage, BusFault, UsageFault or HardFault)
    // at `address`: escalated, then taken, or a lock-up.
    void synchronousFault(unsigned fault, std::uint32_t cfsrBits, std::uint32_t address,
                          const std::string& what);

  private:
    void setHandlerState(std::uint32_t xpsr);
    int executionPriority() const;
    bool groupPriorityAllows(unsigned exception) const;
    std::uint32_t reg(int ucReg) const { return engine_.reg(ucReg); }

    bool fpSavePending_ = false;  // first: the block hook reads it
    Engine& engine_;
    SystemControl& scs_;
    Core& core_;
    std::optional<std::uint32_t> trap_;
    std::string faultCause_;  // what raised the fault being entered, for the message
};

}  // namespace emu
