// The Cortex-M4F core: its hooks on the Unicorn engine (engine.h), the core's
// own state, register and memory access, and the run loop. Between emulation
// slices the loop runs the clock's events and takes pending exceptions; the
// hooks (cpu_hooks.cpp) say why a slice stopped, the exception unit
// (exception_unit.h) enters and leaves exceptions, timing.h says what
// instructions cost and where the limits are, cpu_time.cpp keeps device time
// exact, cpu_step.cpp steps single instructions, idle_skip.cpp skips
// busy-waiting.
#include "cpu.h"
#include "cpu_internal.h"
#include "direct_stores.h"

#include <stdexcept>
#include <string>

namespace emu {

using namespace cpu_detail;

Cpu::Cpu(Clock& clock, SystemControl& scs) : clock_(clock), scs_(scs) {
    // Every hook before the first start: adding one later leaves stale translations.
    engine_.addHook(UC_HOOK_BLOCK, reinterpret_cast<void*>(&Cpu::blockHook), this);
    engine_.addHook(UC_HOOK_INTR, reinterpret_cast<void*>(&Cpu::interruptHook), this);
    engine_.addHook(UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Cpu::invalidHook), this);
    // Called for each new translation (but the very first): it counts them.
    engine_.addHook(UC_HOOK_EDGE_GENERATED, reinterpret_cast<void*>(&Cpu::translationHook), this);
}

Cpu::~Cpu() = default;

void Cpu::useDirectStores(std::uint32_t base, std::uint32_t size, std::uint32_t scratch) {
    directStores_ = std::make_unique<DirectStores>(engine_.handle(), base, size, scratch);
}

bool Cpu::directStores() const {
    return directStores_ != nullptr && directStores_->active();
}

void Cpu::rearmDirectStores() {
    if (!directStores_->rearm() && !fault_) {
        setFault(Fault::Kind::Emulator,
                 "emulation stopped: cannot flush Unicorn's TLB for code at " + hex32(pc()));
    }
}

std::uint64_t Cpu::directStoreEntries() const {
    return directStores_ != nullptr ? directStores_->cleared() : 0;
}

std::uint32_t Cpu::reg(int ucReg) const {
    return engine_.reg(ucReg);
}

std::uint32_t Cpu::pc() const {
    return reg(UC_ARM_REG_PC);
}

bool Cpu::readMemory(std::uint32_t address, void* out, std::size_t n) const {
    return engine_.read(address, out, n);
}

bool Cpu::writeMemory(std::uint32_t address, const void* data, std::size_t n) {
    forgetIdle();
    // Code may have changed: drop what was translated from it.
    engine_.dropTranslations(address, n);
    blockCache_.clear();
    return engine_.write(address, data, n);
}

void Cpu::writeReg(int ucReg, const void* value) {
    engine_.writeReg(ucReg, value);
    forgetIdle();
}

bool Cpu::reset() {
    std::uint32_t vectors[2] = {0, 0};
    if (!readMemory(0, vectors, sizeof vectors)) {
        return false;
    }
    auto write = [&](int r, std::uint32_t v) { engine_.writeReg32(r, v); };
    // What a reset leaves undefined is zero here; LR reads all ones, as on the core.
    for (int r = 0; r <= 12; ++r) {
        write(UC_ARM_REG_R0 + r, 0);
    }
    for (unsigned i = 0; i < 32; ++i) {
        write(fpReg(i), 0);
    }
    write(UC_ARM_REG_FPSCR, 0);
    write(UC_ARM_REG_LR, 0xFFFFFFFFu);
    write(UC_ARM_REG_BASEPRI, 0);
    write(UC_ARM_REG_FAULTMASK, 0);
    write(UC_ARM_REG_CONTROL, 0);
    write(UC_ARM_REG_PRIMASK, 0);
    write(UC_ARM_REG_SP, vectors[0] & ~3u);
    write(UC_ARM_REG_PC, vectors[1] & ~1u);
    exceptions_.reset();
    forgetIdle();
    return true;
}

bool Cpu::enterPendingException() {
    const std::uint32_t before = pc();
    const std::uint32_t ipsr = reg(UC_ARM_REG_IPSR);
    clock_.runDue();
    exceptions_.takePending();
    forgetIdle();
    return pc() != before || reg(UC_ARM_REG_IPSR) != ipsr;
}

void Cpu::ExceptionCore::spendCycles(std::uint64_t cycles, Spent what) {
    cpu_.clock_.advanceCycles(cycles);
    (what == Spent::exception ? cpu_.stats_.exceptionCycles : cpu_.stats_.waitCycles) += cycles;
}

void Cpu::ExceptionCore::raiseFault(Fault::Kind kind, const std::string& message) {
    cpu_.setFault(kind, message);
}

bool Cpu::ExceptionCore::faulted() const {
    return cpu_.fault_.has_value();
}

void Cpu::ExceptionCore::runEvents() {
    cpu_.runEvents();
}

void Cpu::ExceptionCore::forgetIdle() {
    cpu_.forgetIdle();
}

std::uint64_t Cpu::ExceptionCore::flashReadCycles(std::uint32_t address) const {
    return cpu_.timing_.flashReadCycles(address);
}

void Cpu::setFault(Fault::Kind kind, const std::string& message) {
    if (!fault_) {
        fault_ = Fault{kind, message, clock_.now()};
    }
    stopAtNextBlock_ = true;
}

void Cpu::raiseFault(Fault::Kind kind, const std::string& message) {
    setFault(kind, message);
}

bool Cpu::startEmulation(std::uint64_t until) {
    cause_ = Cause::None;
    ++stats_.starts;
    if (directStores_) {
        directStores_->beforeRun();
    }
    const uc_err err = engine_.start(pc() | 1u, until);
    if (rearmStores_) {
        rearmStores_ = false;
        rearmDirectStores();
    }
    if (cause_ == Cause::BeforeBlock) {
        const std::uint32_t at = stoppedBefore_;
        engine_.writeReg(UC_ARM_REG_PC, &at);
    }
    if (err == UC_ERR_INSN_INVALID &&
        (cause_ == Cause::None || cause_ == Cause::BeforeBlock || cause_ == Cause::Cut)) {
        // Unicorn ends the run itself on an undefined instruction, at its address.
        cause_ = Cause::Synchronous;
        causeIntno_ = ExceptionUnit::kExcpUdef;
        causePc_ = pc();
    }
    if (err != UC_ERR_OK && cause_ != Cause::Synchronous && cause_ != Cause::ExceptionReturn &&
        !fault_) {
        setFault(Fault::Kind::Emulator,
                 std::string("emulation stopped: ") + uc_strerror(err) + " at " + hex32(pc()));
    }
    return !fault_;
}

// Why the engine stopped, for what comes after it: a breakpoint, an exception
// return, a processor exception.
void Cpu::handleStopCause() {
    const Cause cause = cause_;
    cause_ = Cause::None;
    if (cause == Cause::Breakpoint) {
        breakHit_ = causePc_;
        forgetIdle();
        return;
    }
    if (cause == Cause::ExceptionReturn) {
        exceptions_.exceptionReturn(causePc_ | 1u);
        return;
    }
    if (cause == Cause::Synchronous) {
        exceptions_.processorException(causeIntno_, causePc_);
    }
}

Cpu::Stop Cpu::run(Picos deadline, const std::function<bool()>& done) {
    timing_.beginRun(deadline);
    done_ = &done;
    idle_.setCondition(&done);
    conditionMet_ = false;
    idle_.clearQuiet();
    stopAtNextBlock_ = false;
    struct Reset {
        Cpu& c;
        ~Reset() {
            c.done_ = nullptr;
            c.idle_.setCondition(nullptr);
            c.timing_.endRun();
        }
    } resetOnExit{*this};

    breakHit_.reset();
    for (;;) {
        if (fault_) {
            return Stop::Fault;
        }
        if (haltRequested_.exchange(false, std::memory_order_relaxed)) {
            return Stop::Debug;
        }
        if (clock_.runDue() != 0) {
            idle_.eventsRan();
        }
        if (done && done()) {
            return Stop::Condition;
        }
        if (clock_.now() >= deadline) {
            return Stop::Deadline;
        }
        exceptions_.takePending();
        if (fault_) {
            return Stop::Fault;
        }
        timing_.refresh();
        startEmulation();
        countRestOfBlock();
        if (pendingStopHook_) {
            addStopHook(*pendingStopHook_);
            pendingStopHook_.reset();
        }
        if (fault_) {
            return Stop::Fault;
        }
        handleStopCause();
        if (breakHit_) {
            return Stop::Debug;
        }
        if (conditionMet_) {
            return Stop::Condition;
        }
        if (idle_.quiet()) {
            return Stop::Quiet;
        }
    }
}

}  // namespace emu
