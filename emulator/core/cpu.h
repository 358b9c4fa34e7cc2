// The Cortex-M4F core on Unicorn, with what Unicorn leaves out: exception
// entry and return (basic and extended frames, EXC_RETURN, priorities, PRIMASK),
// fault escalation and lock-up, the floating-point access check, device time
// (exact at every peripheral access) and the idle skip that makes busy-waiting
// free.
//
// The core is a run loop over parts it owns: the Unicorn engine (engine.h),
// the exception unit (exception_unit.h), timing (timing.h: what instructions
// cost, the limits, where accesses fall), the block cache (block_cache.h) and
// the idle skip (idle_skip.h). The run loop runs the clock's events between
// emulation slices and takes pending exceptions; its hooks count each block,
// stop in front of one for a pending exception, and stop inside one for an
// event that may interrupt.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "block_cache.h"
#include "bus.h"
#include "clock.h"
#include "engine.h"
#include "exception_unit.h"
#include "fault.h"
#include "idle_skip.h"
#include "scs.h"
#include "thumb.h"
#include "timing.h"

struct uc_struct;
struct uc_hook_data;

namespace emu {

class DirectStores;

class Cpu : public AccessObserver {
  public:
    enum class Stop {
        Deadline,   // device time reached
        Condition,  // the caller's condition held
        Steps,      // the requested number of instructions ran
        Fault,      // see fault()
        Quiet,      // the firmware waits and no event is left that could wake it
        Debug,      // a breakpoint or a halt request: the instruction at pc has not run
    };

    Cpu(Clock& clock, SystemControl& scs);
    ~Cpu() override;
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    uc_struct* engine() { return engine_.handle(); }
    // Where the idle skip looks at peripheral registers (Bus::peek) when a
    // record of a waiting iteration may stand in for one (idle_skip.cpp).
    void attachBus(Bus& bus) { idle_.attachBus(bus); }
    // Records stand in for iterations only while no access log is kept: the
    // log lists the accesses of every iteration that runs.
    void setIdleRecords(bool on) { idle_.setRecords(on); }
    // Stores to the code-free pages of writable RAM [base, base + size) skip
    // Unicorn's look for code (direct_stores.h); scratch is a page the guest
    // never has mapped. Before the first run.
    void useDirectStores(std::uint32_t base, std::uint32_t size, std::uint32_t scratch);
    bool directStores() const;
    // TLB entries set up for direct stores so far.
    std::uint64_t directStoreEntries() const;

    // Entering an exception whose handler starts here is the firmware's end.
    void setTrapHandler(std::optional<std::uint32_t> address) {
        exceptions_.setTrapHandler(address);
    }
    void setIdleSkip(bool on) { idleSkip_ = on; }
    // The wait states the flash controller applies to a bank of main flash from
    // this instruction on.
    void setFlashWaitStates(unsigned bank, unsigned waits) {
        timing_.setFlashWaitStates(bank, waits);
    }

    // Core reset: SP and PC from the vector table at address 0, thread mode.
    bool reset();

    // Runs until device time `deadline`, until `done` (asked after every batch of
    // clock events) returns true, or a fault.
    Stop run(Picos deadline, const std::function<bool()>& done = {});
    // Executes exactly n instructions; pending exceptions are taken between them.
    Stop step(std::uint64_t n);

    const std::optional<Fault>& fault() const { return fault_; }
    // A fault raised from outside (watchdog reset): the run stops at the next block.
    void raiseFault(Fault::Kind kind, const std::string& message);

    std::uint32_t reg(int ucReg) const;
    std::uint32_t pc() const;
    bool readMemory(std::uint32_t address, void* out, std::size_t n) const;
    bool writeMemory(std::uint32_t address, const void* data, std::size_t n);

    // ---- for a debugger ----
    // run() returns Stop::Debug at the next block boundary. Safe from any thread.
    void requestHalt() { haltRequested_.store(true, std::memory_order_relaxed); }
    // A code breakpoint: run() returns Stop::Debug before the instruction at
    // `address` executes. Only addresses that have had one carry a hook (a stop
    // hook, as for cuts); steps pass over breakpoints.
    bool setBreakpoint(std::uint32_t address, bool on);
    // The breakpoint the last run() stopped at, if it stopped at one.
    std::optional<std::uint32_t> breakpointHit() const { return breakHit_; }
    // Takes the exception that preempts at this boundary, as the next
    // instruction would; true if one was taken (pc is at its handler).
    bool enterPendingException();
    // Writes a register from outside the program.
    void writeReg(int ucReg, const void* value);
    // Instructions one step runs at `at`: an IT instruction and those it makes
    // conditional go together.
    unsigned stepLength(std::uint32_t at) const;

    std::uint64_t instructions() const { return instructions_; }           // executed
    std::uint64_t skippedCycles() const { return idle_.skippedCycles(); }  // idle time skipped
    // Peripheral accesses the block decoder could not place at an instruction.
    std::uint64_t unplacedAccesses() const { return timing_.unplacedAccesses(); }

    // What running the firmware cost, for the benchmark.
    struct Stats {
        std::uint64_t blockHooks = 0;    // calls of the block hook
        std::uint64_t starts = 0;        // uc_emu_start calls
        std::uint64_t cuts = 0;          // runs stopped before an instruction inside a block
        std::uint64_t stopHooks = 0;     // instructions with a stop hook
        std::uint64_t translations = 0;  // blocks Unicorn translated
        std::uint64_t eventsAhead = 0;   // events run during an idle skip, ahead of the processor
        std::uint64_t exceptionCycles = 0;  // spent entering, leaving and chaining exceptions
        std::uint64_t waitCycles = 0;       // flash wait states of the instructions executed
        std::uint64_t recordSkips = 0;      // idle skips a record of the iteration allowed
    };
    const Stats& stats() const { return stats_; }

    // AccessObserver
    void beforeAccess(std::uint32_t address, unsigned size, bool write) override;
    void afterRead(std::uint32_t address, unsigned size, std::uint32_t value, bool timeVarying,
                   bool pure) override;
    void afterWrite(std::uint32_t address, unsigned size, std::uint32_t value) override;

  private:
    // Why a slice of emulation stopped.
    enum class Cause {
        None,             // it ran to its end
        BeforeBlock,      // in front of a block, which has not run
        Cut,              // before an instruction inside a block, for an interrupting event
        ExceptionReturn,  // a branch to an EXC_RETURN value
        Synchronous,      // a processor exception (undefined instruction, SVC...)
        Memory,           // an access outside every region
        Breakpoint,       // a debugger's breakpoint
    };
    static void blockHook(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* user);
    static void interruptHook(uc_struct* uc, std::uint32_t intno, void* user);
    static bool invalidHook(uc_struct* uc, int type, std::uint64_t address, int size,
                            std::int64_t value, void* user);
    static void translationHook(uc_struct* uc, void* current, void* previous, void* user);
    static void stopHook(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* user);
    bool hasStopHook(std::uint32_t address) const { return engine_.hasCodeHook(address); }
    void addStopHook(std::uint32_t address);

    void onBlock(std::uint32_t address, std::uint32_t size);
    bool armStopInside(const thumb::BlockInfo& block, std::uint64_t cycles);
    [[gnu::noinline]] bool armStopAt(const thumb::BlockInfo& block, std::uint64_t ahead);
    [[gnu::noinline]] void stopBefore(std::uint32_t address);
    CachedBlock& blockAt(std::uint32_t address, std::uint32_t size);
    void rearmDirectStores();
    [[gnu::noinline]] CachedBlock& blockMissed(std::uint32_t address, std::uint32_t size);
    void countRestOfBlock();
    // MCLK cycles of instructions [from, to) of a block, at the wait states in force.
    std::uint64_t cyclesOf(const thumb::BlockInfo& block, unsigned from, unsigned to) const {
        return timing_.cyclesOf(block, from, to, exceptions_.fpSavePending());
    }
    // Counts instructions [from, to) as executed: the clock advances by their cycles.
    void countInstructions(const thumb::BlockInfo& block, unsigned from, unsigned to);
    // The same with the cycles of [from, to) already known.
    void countInstructions(const thumb::BlockInfo& block, unsigned from, unsigned to,
                           std::uint64_t cycles);
    // cyclesOf the whole block, kept with the block until the wait states change.
    std::uint64_t blockCycles(BlockEntry& entry) const {
        return timing_.blockCycles(entry.info, entry.cycles, entry.cyclesAt,
                                   exceptions_.fpSavePending());
    }
    void runEvents();
    // Runs the engine from pc until it stops itself, or the processor reaches
    // `until` (as the next instruction to run).
    bool startEmulation(std::uint64_t until = kNoEnd);
    void handleStopCause();

    // What the exception unit asks of the core.
    class ExceptionCore final : public ExceptionUnit::Core {
      public:
        explicit ExceptionCore(Cpu& cpu) : cpu_(cpu) {}
        void spendCycles(std::uint64_t cycles, Spent what) override;
        void raiseFault(Fault::Kind kind, const std::string& message) override;
        bool faulted() const override;
        void runEvents() override;
        void forgetIdle() override;
        std::uint64_t flashReadCycles(std::uint32_t address) const override;

      private:
        Cpu& cpu_;
    };

    void forgetIdle() {
        idle_.forget();
        rerunBlock_.reset();
    }

    void setFault(Fault::Kind kind, const std::string& message);

    Clock& clock_;
    SystemControl& scs_;
    Engine engine_;  // before directStores_, which uses it to the end
    std::unique_ptr<DirectStores> directStores_;
    ExceptionCore exceptionCore_{*this};
    // What the block hook reads on every block, together in a few cache lines
    // (the translated code and Unicorn's own state keep evicting them): the
    // timing's wait-state count, limits and last placed access (its last
    // fields), these, the exception unit's lazy floating-point state and the
    // block cache's slots (their first).
    Timing timing_{clock_, engine_};
    bool stepping_ = false;
    bool idleSkip_ = true;
    bool conditionMet_ = false;
    bool stopAtNextBlock_ = false;
    std::atomic<bool> haltRequested_{false};
    std::uint64_t instructions_ = 0;
    const thumb::BlockInfo* current_ = nullptr;  // block executing, not yet fully counted
    unsigned currentCount_ = 0;                  // its instructions
    bool currentUsesFp_ = false;
    // Its cost in cycles as it began, and the wait-state change that was for.
    std::uint64_t currentCycles_ = 0;
    std::uint64_t currentCyclesAt_ = 0;
    unsigned counted_ = 0;  // its instructions already counted
    // Their first fields are the block hook's: the lazy floating-point state,
    // the cache's slots.
    ExceptionUnit exceptions_{engine_, scs_, exceptionCore_};
    BlockCache blockCache_{engine_};
    std::optional<std::uint32_t> armedStop_;
    bool rearmStores_ = false;  // code came to a RAM page: stores there need the slow path again
    std::optional<std::uint32_t> rerunBlock_;  // block stopped at its start to get a stop hook
    Stats stats_;
    std::optional<Fault> fault_;
    IdleSkip idle_{
        clock_, engine_, timing_, scs_, exceptions_, stats_.eventsAhead, stats_.recordSkips};

    thumb::BlockInfo stepBlock_;  // an IT block a single step runs whole

    // Where uc_emu_start is told to stop: a never-executable address of the
    // private peripheral bus, so that only the hooks stop it. (Unicorn drops the
    // translation that holds the instruction before a stop address after every
    // run: a stop address inside the code would cost a translation per use.)
    static constexpr std::uint64_t kNoEnd = 0xE00FFFF0;
    // An event that may interrupt falls inside a block: the block stops before
    // the instruction at that boundary. Each such instruction gets a code hook of
    // its own, once: Unicorn then keeps its translations, and the hook stops the
    // run only when armed for this pass through the block.
    unsigned armedIndex_ = 0;                       // the instruction's index in the current block
    std::optional<std::uint32_t> pendingStopHook_;  // to add once the run has stopped
    // The block a run stopped in front of: Unicorn leaves the program counter at
    // whatever an earlier hook synchronised it to, so it is set from here.
    std::uint32_t stoppedBefore_ = 0;
    const std::function<bool()>* done_ = nullptr;
    // Blocks the processor entered during a step: the step's own, then the
    // one a taken branch leads to, which the step stops in front of.
    unsigned stepBlocks_ = 0;
    // The address after a step's instructions: its stop hook ends the step.
    std::uint32_t stepEnd_ = 0;

    Cause cause_ = Cause::None;
    std::uint32_t causeIntno_ = 0;
    std::uint32_t causePc_ = 0;

    std::optional<std::uint32_t> breakHit_;
};

}  // namespace emu
