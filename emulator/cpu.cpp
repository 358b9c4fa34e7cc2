// The Cortex-M4F core: Unicorn for the instructions, this file for exceptions,
// time and the idle skip. Exception entry and return happen between emulation
// slices: the hooks only note why they stopped the engine.
#include "cpu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <stdexcept>

namespace emu {
namespace {

// Unicorn's numbers for the exceptions the core raises.
constexpr std::uint32_t kExcpUdef = 1, kExcpSwi = 2, kExcpPrefetchAbort = 3, kExcpDataAbort = 4,
                        kExcpBkpt = 7, kExcpExceptionExit = 8, kExcpNocp = 17, kExcpInvState = 18,
                        kExcpUnaligned = 22;

// Fault status bits (CFSR).
constexpr std::uint32_t kIaccviol = 1u << 0, kPreciserr = 1u << 9, kUndefinstr = 1u << 16,
                        kInvstate = 1u << 17, kInvpc = 1u << 18, kNocp = 1u << 19,
                        kUnaligned = 1u << 24;

constexpr unsigned kMaxLoopBlocks = 8;
constexpr std::size_t kMaxLoopReads = 32;

constexpr int kCoreRegs[20] = {
    UC_ARM_REG_R0,      UC_ARM_REG_R1,      UC_ARM_REG_R2,      UC_ARM_REG_R3,
    UC_ARM_REG_R4,      UC_ARM_REG_R5,      UC_ARM_REG_R6,      UC_ARM_REG_R7,
    UC_ARM_REG_R8,      UC_ARM_REG_R9,      UC_ARM_REG_R10,     UC_ARM_REG_R11,
    UC_ARM_REG_R12,     UC_ARM_REG_SP,      UC_ARM_REG_LR,      UC_ARM_REG_XPSR,
    UC_ARM_REG_CONTROL, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK};

int fpReg(unsigned i) {
    return UC_ARM_REG_S0 + static_cast<int>(i);
}

std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

}  // namespace

void Cpu::EngineCloser::operator()(uc_struct* uc) const {
    uc_close(uc);
}

bool Cpu::Snapshot::operator==(const Snapshot& o) const {
    return core == o.core && withFp == o.withFp && (!withFp || fp == o.fp);
}

Cpu::Cpu(Clock& clock, SystemControl& scs) : clock_(clock), scs_(scs) {
    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc) != UC_ERR_OK) {
        throw std::runtime_error("cannot open the Unicorn engine");
    }
    uc_.reset(uc);
    if (uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4) != UC_ERR_OK) {
        throw std::runtime_error("Unicorn has no Cortex-M4 model");
    }
    // Every hook before the first start: adding one later leaves stale translations.
    uc_hook h;
    uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Cpu::blockHook), this, 1, 0);
    uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Cpu::interruptHook), this, 1, 0);
    uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Cpu::invalidHook), this, 1,
                0);
    // Called for each new translation (but the very first): it counts them.
    uc_hook_add(uc, &h, UC_HOOK_EDGE_GENERATED, reinterpret_cast<void*>(&Cpu::translationHook),
                this, 1, 0);
}

Cpu::~Cpu() = default;

std::uint32_t Cpu::reg(int ucReg) const {
    std::uint32_t v = 0;
    uc_reg_read(uc_.get(), ucReg, &v);
    return v;
}

std::uint32_t Cpu::pc() const {
    return reg(UC_ARM_REG_PC);
}

bool Cpu::readMemory(std::uint32_t address, void* out, std::size_t n) const {
    return uc_mem_read(uc_.get(), address, out, n) == UC_ERR_OK;
}

bool Cpu::writeMemory(std::uint32_t address, const void* data, std::size_t n) {
    forgetIdle();
    // Code may have changed: drop what was translated from it.
    uc_ctl_remove_cache(uc_.get(), address, address + n);
    blocks_.clear();
    blockCache_.fill(CachedBlock{});
    return uc_mem_write(uc_.get(), address, data, n) == UC_ERR_OK;
}

bool Cpu::reset() {
    std::uint32_t vectors[2] = {0, 0};
    if (!readMemory(0, vectors, sizeof vectors)) {
        return false;
    }
    auto write = [&](int r, std::uint32_t v) { uc_reg_write(uc_.get(), r, &v); };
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
    setHandlerState(0x01000000);
    scs_.setCurrentException(0);
    forgetIdle();
    return true;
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

// ---- hooks -----------------------------------------------------------------

void Cpu::blockHook(uc_struct*, std::uint64_t address, std::uint32_t size, void* user) {
    static_cast<Cpu*>(user)->onBlock(static_cast<std::uint32_t>(address), size);
}

void Cpu::translationHook(uc_struct*, void*, void*, void* user) {
    ++static_cast<Cpu*>(user)->stats_.translations;
}

void Cpu::breakpointHook(uc_struct* uc, std::uint64_t address, std::uint32_t, void* user) {
    auto* cpu = static_cast<Cpu*>(user);
    if (cpu->stepping_) {
        return;  // a step runs the instruction it was asked to
    }
    cpu->cause_ = Cause::Breakpoint;
    cpu->causePc_ = static_cast<std::uint32_t>(address);
    uc_emu_stop(uc);
}

void Cpu::stopHook(uc_struct* uc, std::uint64_t address, std::uint32_t, void* user) {
    auto* cpu = static_cast<Cpu*>(user);
    if (cpu->armedStop_ && *cpu->armedStop_ == address) {
        cpu->armedStop_.reset();
        cpu->cause_ = Cause::Cut;
        ++cpu->stats_.cuts;
        uc_emu_stop(uc);
    }
}

bool Cpu::hasStopHook(std::uint32_t address) const {
    return std::binary_search(stopHooks_.begin(), stopHooks_.end(), address);
}

void Cpu::addStopHook(std::uint32_t address) {
    uc_hook h;
    uc_hook_add(uc_.get(), &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::stopHook), this, address,
                address);
    // Translations made before the hook do not call it.
    uc_ctl_remove_cache(uc_.get(), address, address + 1);
    stopHooks_.insert(std::upper_bound(stopHooks_.begin(), stopHooks_.end(), address), address);
    ++stats_.stopHooks;
}

void Cpu::interruptHook(uc_struct* uc, std::uint32_t intno, void* user) {
    auto* cpu = static_cast<Cpu*>(user);
    cpu->cause_ = intno == kExcpExceptionExit ? Cause::ExceptionReturn : Cause::Synchronous;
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
            if (auto k = cpu->placeAccess(a)) {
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

const thumb::BlockInfo& Cpu::blockAt(std::uint32_t address, std::uint32_t size) {
    const std::uint64_t key = (static_cast<std::uint64_t>(size) << 32) | address;
    CachedBlock& slot = blockCache_[(address >> 1) % kBlockCacheSize];
    if (slot.key == key) {
        return *slot.block;
    }
    auto it = blocks_.find(key);
    if (it == blocks_.end()) {
        std::vector<std::uint8_t> code(size);
        if (size != 0 && uc_mem_read(uc_.get(), address, code.data(), size) != UC_ERR_OK) {
            code.assign(size, 0);
        }
        it = blocks_.emplace(key, thumb::decodeBlock(address, code.data(), size)).first;
    }
    slot = CachedBlock{key, &it->second};
    return it->second;
}

void Cpu::onBlock(std::uint32_t address, std::uint32_t size) {
    if (stepping_) {
        return;  // steps count themselves
    }
    ++stats_.blockHooks;
    if (current_ != nullptr) {
        const unsigned rest = current_->count - counted_;
        clock_.advanceCycles(rest);
        instructions_ += rest;
        current_ = nullptr;
    }
    auto stop = [&] {
        cause_ = Cause::Block;
        stoppedBefore_ = address;
        uc_emu_stop(uc_.get());
    };
    if (fault_ || stopAtNextBlock_ || conditionMet_ ||
        haltRequested_.load(std::memory_order_relaxed)) {
        return stop();
    }
    const thumb::BlockInfo& block = blockAt(address, size);
    if (block.usesFp && !scs_.fpuEnabled()) {
        cause_ = Cause::Synchronous;
        causeIntno_ = kExcpNocp;
        causePc_ = block.firstFpAddress;
        uc_emu_stop(uc_.get());
        return;
    }
    // The head of a block cut short by an event was tracked when it first came up.
    const bool resumed = resumeAt_ == address;
    resumeAt_.reset();
    if (idleSkip_ && !resumed) {
        trackIdle(block);
        if (quiet_) {
            return stop();
        }
    }
    if (clock_.cycles() >= limit_) {
        runEvents();
        if (conditionMet_ || fault_ || clock_.now() >= deadline_) {
            return stop();
        }
    }
    if (scs_.anyPending() && exceptionWaiting()) {
        return stop();
    }
    armedStop_.reset();
    if (const std::uint64_t now = clock_.cycles(); loudLimit_ - now < block.count) {
        // The next event that may raise an interrupt falls between two
        // instructions of this block: stop the block at that boundary (after
        // an IT block, which Unicorn runs as one step), so that the event
        // happens there and whatever it raises is taken there. Other events
        // wait for the block's end (or the next peripheral access) and run at
        // their own time.
        const unsigned index = block.boundaryAtOrAfter(static_cast<unsigned>(loudLimit_ - now));
        if (index < block.count) {
            const std::uint32_t at = addressOfIndex(block, index);
            if (!hasStopHook(at)) {
                // Hooks are added between runs: dropping a translation from inside
                // one of its own hooks makes Unicorn leave the hook by a long jump.
                pendingStopHook_ = at;
                resumeAt_ = address;
                return stop();  // then the block runs again, translated with the hook
            }
            armedStop_ = at;
            armedIndex_ = index;
        }
    }
    current_ = &block;
    counted_ = 0;
    lastPlaced_.reset();
}

// ---- time ------------------------------------------------------------------

void Cpu::refreshLimit() {
    if (limitsValid_ && limitGeneration_ == clock_.generation()) {
        return;
    }
    std::uint64_t limit = UINT64_MAX, loud = UINT64_MAX, visible = UINT64_MAX;
    if (auto next = clock_.nextEventTime()) {
        limit = clock_.cycleAt(*next);
    }
    if (auto next = clock_.nextVisibleEventTime()) {
        visible = clock_.cycleAt(*next);
    }
    if (auto next = clock_.nextInterruptingEventTime()) {
        loud = clock_.cycleAt(*next);
    }
    if (deadline_ != UINT64_MAX) {
        const std::uint64_t deadline = clock_.cycleAt(deadline_);
        limit = std::min(limit, deadline);
        loud = std::min(loud, deadline);
        visible = std::min(visible, deadline);
    }
    limit_ = std::min(limit, conditionCheck_);
    visibleLimit_ = std::min(visible, conditionCheck_);
    loudLimit_ = loud;
    limitsValid_ = true;
    limitGeneration_ = clock_.generation();
}

void Cpu::runEvents() {
    if (clock_.runDue() != 0) {
        idle_.dirty = true;  // what the loop reads may have changed
    }
    if (done_ != nullptr && *done_ && (*done_)()) {
        conditionMet_ = true;
    }
    refreshLimit();
}

// Bus accesses the memory instruction at `index` makes: a word each for
// multiples and doublewords, one otherwise.
unsigned Cpu::accessesOf(const thumb::BlockInfo& block, unsigned index) {
    for (const auto& m : block.memory) {
        if (m.index == index) {
            const bool words =
                m.operand.form == thumb::MemOperand::Form::Multiple || m.operand.span > 4;
            return words ? std::max(1u, m.operand.span / 4) : 1u;
        }
    }
    return 1;
}

std::optional<unsigned> Cpu::placeAccess(std::uint32_t address) {
    std::array<std::uint32_t, 16> values{};
    unsigned valid = 0;
    auto reader = [&](unsigned r) {
        if ((valid & (1u << r)) == 0) {
            values[r] = reg(r == 13   ? UC_ARM_REG_SP
                            : r == 14 ? UC_ARM_REG_LR
                            : r == 15 ? UC_ARM_REG_PC
                                      : UC_ARM_REG_R0 + static_cast<int>(r));
            valid |= 1u << r;
        }
        return values[r];
    };
    for (const auto& m : current_->memory) {
        if (m.index < counted_) {
            continue;
        }
        // The instruction that made the last access makes another only for a
        // further word of its own (multiple, doubleword). Its operand is read from
        // registers later instructions may have changed, so it must not claim a
        // later instruction's access.
        if (lastPlaced_ && m.index == lastPlaced_->index &&
            (lastPlaced_->remaining == 0 || address <= lastPlaced_->address)) {
            continue;
        }
        if (thumb::operandRange(m.operand, reader).contains(address)) {
            return m.index;
        }
    }
    return std::nullopt;
}

void Cpu::beforeAccess(std::uint32_t address, unsigned, bool) {
    if (current_ != nullptr) {
        if (auto k = placeAccess(address)) {
            if (*k > counted_) {
                clock_.advanceCycles(*k - counted_);
                instructions_ += *k - counted_;
                counted_ = *k;
            }
            if (lastPlaced_ && lastPlaced_->index == *k) {
                lastPlaced_->address = address;
                --lastPlaced_->remaining;
            } else {
                lastPlaced_ = Placed{*k, address, accessesOf(*current_, *k) - 1};
            }
        } else {
            ++unplaced_;
        }
    }
    if (clock_.cycles() >= limit_) {
        runEvents();
    }
}

void Cpu::afterRead(std::uint32_t address, unsigned, std::uint32_t value, bool timeVarying) {
    if (timeVarying || idle_.reads.size() >= kMaxLoopReads) {
        idle_.dirty = true;
    } else {
        idle_.reads.push_back({address, value});
    }
    refreshLimit();  // the access may have scheduled or cancelled events
}

void Cpu::afterWrite(std::uint32_t, unsigned, std::uint32_t) {
    idle_.dirty = true;
    refreshLimit();
}

std::uint32_t Cpu::addressOfIndex(const thumb::BlockInfo& block, unsigned index) const {
    std::uint32_t at = block.address;
    for (unsigned k = 0; k < index && at < block.address + block.size; ++k) {
        std::uint16_t hw = 0;
        readMemory(at, &hw, 2);
        at += thumb::isWide(hw) ? 4 : 2;
    }
    return at;
}

unsigned Cpu::indexInBlock(const thumb::BlockInfo& block, std::uint32_t pc) const {
    unsigned index = 0;
    std::uint32_t at = block.address;
    while (at < pc && at < block.address + block.size) {
        std::uint16_t hw = 0;
        readMemory(at, &hw, 2);
        at += thumb::isWide(hw) ? 4 : 2;
        ++index;
    }
    return index;
}

void Cpu::settle() {
    if (current_ == nullptr) {
        return;
    }
    unsigned done = current_->count;
    if (cause_ == Cause::Synchronous || cause_ == Cause::Breakpoint) {
        done = indexInBlock(*current_, causePc_);
    } else if (cause_ == Cause::Cut) {
        done = armedIndex_;
    }
    if (done > counted_) {
        clock_.advanceCycles(done - counted_);
        instructions_ += done - counted_;
    }
    current_ = nullptr;
}

// ---- running ---------------------------------------------------------------

void Cpu::takePending() {
    while (!fault_ && scs_.anyPending()) {
        const bool primask = (reg(UC_ARM_REG_PRIMASK) & 1) != 0;
        const bool faultmask = (reg(UC_ARM_REG_FAULTMASK) & 1) != 0;
        const auto e = scs_.preempting(primask, reg(UC_ARM_REG_BASEPRI), faultmask);
        if (!e) {
            return;
        }
        takeException(*e, pc());
    }
}

bool Cpu::exceptionWaiting() {
    const bool primask = (reg(UC_ARM_REG_PRIMASK) & 1) != 0;
    const bool faultmask = (reg(UC_ARM_REG_FAULTMASK) & 1) != 0;
    return scs_.preempting(primask, reg(UC_ARM_REG_BASEPRI), faultmask).has_value();
}

int Cpu::executionPriority() const {
    return scs_.executionPriority((reg(UC_ARM_REG_PRIMASK) & 1) != 0, reg(UC_ARM_REG_BASEPRI),
                                  (reg(UC_ARM_REG_FAULTMASK) & 1) != 0);
}

bool Cpu::startEmulation(std::uint64_t count) {
    cause_ = Cause::None;
    ++stats_.starts;
    const uc_err err = uc_emu_start(uc_.get(), pc() | 1u, kNoEnd, 0, count);
    if (cause_ == Cause::Block) {
        const std::uint32_t at = stoppedBefore_;
        uc_reg_write(uc_.get(), UC_ARM_REG_PC, &at);
    }
    if (err == UC_ERR_INSN_INVALID &&
        (cause_ == Cause::None || cause_ == Cause::Block || cause_ == Cause::Cut)) {
        // Unicorn ends the run itself on an undefined instruction, at its address.
        cause_ = Cause::Synchronous;
        causeIntno_ = kExcpUdef;
        causePc_ = pc();
    }
    if (err != UC_ERR_OK && cause_ != Cause::Synchronous && cause_ != Cause::ExceptionReturn &&
        !fault_) {
        setFault(Fault::Kind::Emulator,
                 std::string("emulation stopped: ") + uc_strerror(err) + " at " + hex32(pc()));
    }
    return !fault_;
}

void Cpu::handleStopCause() {
    const Cause cause = cause_;
    cause_ = Cause::None;
    if (cause == Cause::Breakpoint) {
        breakHit_ = causePc_;
        forgetIdle();
        return;
    }
    if (cause == Cause::ExceptionReturn) {
        returnFromException(causePc_ | 1u);
        return;
    }
    if (cause != Cause::Synchronous) {
        return;
    }
    const std::uint32_t at = causePc_;
    switch (causeIntno_) {
        case kExcpSwi:
            if (groupPriorityAllows(kSvCall)) {
                takeException(kSvCall, at);
            } else {
                synchronousFault(kHardFault, 0, at, "supervisor call that cannot run");
            }
            return;
        case kExcpUdef:
            synchronousFault(kUsageFault, kUndefinstr, at, "undefined instruction");
            return;
        case kExcpNocp:
            synchronousFault(kUsageFault, kNocp, at,
                             "floating-point instruction with the FPU not enabled (CPACR)");
            return;
        case kExcpInvState:
            synchronousFault(kUsageFault, kInvstate, at, "invalid state");
            return;
        case kExcpUnaligned:
            synchronousFault(kUsageFault, kUnaligned, at, "unaligned access");
            return;
        case kExcpPrefetchAbort:
            synchronousFault(kMemManage, kIaccviol, at, "instruction fetch from " + hex32(at));
            return;
        case kExcpDataAbort:
            synchronousFault(kBusFault, kPreciserr, at, "bus error");
            return;
        case kExcpBkpt:
            synchronousFault(kHardFault, 0, at, "breakpoint");
            return;
        default:
            synchronousFault(kHardFault, 0, at,
                             "processor exception " + std::to_string(causeIntno_));
            return;
    }
}

bool Cpu::groupPriorityAllows(unsigned exception) const {
    return scs_.priority(exception) < executionPriority();
}

Cpu::Stop Cpu::run(Picos deadline, const std::function<bool()>& done) {
    deadline_ = deadline;
    done_ = &done;
    conditionCheck_ = UINT64_MAX;
    limitsValid_ = false;
    conditionMet_ = false;
    quiet_ = false;
    stopAtNextBlock_ = false;
    struct Reset {
        Cpu& c;
        ~Reset() {
            c.done_ = nullptr;
            c.deadline_ = UINT64_MAX;
            c.conditionCheck_ = UINT64_MAX;
            c.limitsValid_ = false;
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
            idle_.dirty = true;
        }
        if (done && done()) {
            return Stop::Condition;
        }
        if (clock_.now() >= deadline) {
            return Stop::Deadline;
        }
        takePending();
        if (fault_) {
            return Stop::Fault;
        }
        refreshLimit();
        countingTranslations_ = false;
        startEmulation(0);
        settle();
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
        if (quiet_) {
            return Stop::Quiet;
        }
    }
}

Cpu::Stop Cpu::step(std::uint64_t n) {
    if (!countingTranslations_) {
        // Counting needs fresh translations that carry the per-instruction hook;
        // Unicorn drops them again at the next uncounted start.
        uc_ctl(uc_.get(), UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0));
        countingTranslations_ = true;
    }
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
        takePending();
        if (fault_) {
            return Stop::Fault;
        }
        refreshLimit();
        const std::uint32_t before = pc();
        const unsigned length = stepLength(before);
        if (length > 1) {
            // Accesses inside the step are placed at their own instructions.
            std::array<std::uint8_t, 20> code{};
            readMemory(before, code.data(), code.size());
            stepBlock_ =
                thumb::decodeBlock(before, code.data(), static_cast<std::uint32_t>(code.size()));
            stepBlock_.count = length;
            current_ = &stepBlock_;
            counted_ = 0;
            lastPlaced_.reset();
        }
        startEmulation(1);
        const unsigned counted = current_ != nullptr ? counted_ : 0;
        current_ = nullptr;
        if (fault_) {
            return Stop::Fault;
        }
        // An undefined instruction does not complete; everything else does.
        const bool completed = cause_ != Cause::Synchronous || causePc_ != before;
        if (completed) {
            clock_.advanceCycles(length - counted);
            instructions_ += length - counted;
        }
        handleStopCause();
    }
    return fault_ ? Stop::Fault : Stop::Steps;
}

bool Cpu::enterPendingException() {
    const std::uint32_t before = pc();
    const std::uint32_t ipsr = reg(UC_ARM_REG_IPSR);
    clock_.runDue();
    takePending();
    forgetIdle();
    return pc() != before || reg(UC_ARM_REG_IPSR) != ipsr;
}

bool Cpu::setBreakpoint(std::uint32_t address, bool on) {
    auto it = breakpoints_.find(address);
    if (on && it == breakpoints_.end()) {
        uc_hook h = 0;
        if (uc_hook_add(uc_.get(), &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::breakpointHook),
                        this, address, address) != UC_ERR_OK) {
            return false;
        }
        breakpoints_.emplace(address, h);
    } else if (!on && it != breakpoints_.end()) {
        uc_hook_del(uc_.get(), it->second);
        breakpoints_.erase(it);
    } else {
        return true;
    }
    // Translations made before carry no call at that address (or still carry one).
    uc_ctl_remove_cache(uc_.get(), address, address + 4);
    return true;
}

void Cpu::writeReg(int ucReg, const void* value) {
    uc_reg_write(uc_.get(), ucReg, value);
    forgetIdle();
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

// ---- exceptions ------------------------------------------------------------

void Cpu::setHandlerState(std::uint32_t xpsr) {
    auto write = [&](int r, std::uint32_t v) { uc_reg_write(uc_.get(), r, &v); };
    write(UC_ARM_REG_XPSR, xpsr);
    write(UC_ARM_REG_IPSR, xpsr & 0x1FF);
    // Unicorn switches between thread and handler mode only when APSR is written
    // after IPSR; writing it back unchanged is enough.
    write(UC_ARM_REG_APSR_NZCV, reg(UC_ARM_REG_APSR_NZCV));
    scs_.setCurrentException(xpsr & 0x1FF);
}

void Cpu::takeException(unsigned exception, std::uint32_t returnAddress) {
    forgetIdle();
    const std::uint32_t control = reg(UC_ARM_REG_CONTROL);
    const std::uint32_t xpsr = reg(UC_ARM_REG_XPSR);
    const bool threadMode = (xpsr & 0x1FF) == 0;
    if (threadMode && (control & 2) != 0) {
        setFault(Fault::Kind::Emulator, "the process stack (CONTROL.SPSEL) is not modelled");
        return;
    }
    const bool extended = (control & 4) != 0;
    const std::uint32_t frameSize = extended ? 0x68 : 0x20;
    std::uint32_t sp = reg(UC_ARM_REG_SP) - frameSize;
    const bool realign = (sp & 4) != 0;
    sp &= ~7u;

    std::array<std::uint32_t, 26> frame{};
    const int basic[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                          UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
    for (unsigned i = 0; i < 6; ++i) {
        frame[i] = reg(basic[i]);
    }
    frame[6] = returnAddress & ~1u;
    frame[7] = (xpsr & ~0x200u) | (realign ? 0x200u : 0u);
    if (extended) {
        for (unsigned i = 0; i < 16; ++i) {
            frame[8 + i] = reg(fpReg(i));
        }
        frame[24] = reg(UC_ARM_REG_FPSCR);
    }
    if (!writeStack(sp, frame.data(), frameSize)) {
        setFault(Fault::Kind::Lockup, exceptionName(exception) + ": stacking to " + hex32(sp) +
                                          " failed (SP outside memory)");
        return;
    }
    std::uint32_t vector = 0;
    if (!readMemory(scs_.vtor() + 4 * exception, &vector, 4)) {
        setFault(Fault::Kind::Lockup, exceptionName(exception) + ": vector fetch from " +
                                          hex32(scs_.vtor() + 4 * exception) + " failed");
        return;
    }
    std::uint32_t excReturn = 0xFFFFFFE1u;
    if (!extended)
        excReturn |= 0x10;
    if (threadMode)
        excReturn |= 0x8;

    auto write = [&](int r, std::uint32_t v) { uc_reg_write(uc_.get(), r, &v); };
    write(UC_ARM_REG_SP, sp);
    write(UC_ARM_REG_LR, excReturn);
    write(UC_ARM_REG_CONTROL, control & ~4u);
    setHandlerState((xpsr & 0xF80F0000u) | 0x01000000u | exception);
    write(UC_ARM_REG_PC, vector & ~1u);
    scs_.activate(exception);

    if ((vector & 1) == 0) {
        setFault(Fault::Kind::Lockup, exceptionName(exception) + ": vector " + hex32(vector) +
                                          " is not a Thumb address");
        return;
    }
    if (trap_ && (vector & ~1u) == *trap_) {
        std::string why = exceptionName(exception) + " (exception " + std::to_string(exception) +
                          ") from " + hex32(returnAddress & ~1u);
        if (!faultCause_.empty()) {
            why += ": " + faultCause_;
        }
        setFault(Fault::Kind::DefaultHandler, why + "; the firmware ends in Default_Handler");
    }
    faultCause_.clear();
}

bool Cpu::writeStack(std::uint32_t sp, const void* data, std::size_t n) {
    return uc_mem_write(uc_.get(), sp, data, n) == UC_ERR_OK;
}

void Cpu::returnFromException(std::uint32_t excReturn) {
    forgetIdle();
    const unsigned exception = reg(UC_ARM_REG_IPSR) & 0x1FF;
    const unsigned low = excReturn & 0xF;
    const bool valid =
        (excReturn & 0xFFFFFFE0u) == 0xFFFFFFE0u && (low == 1 || low == 9 || low == 0xD);
    const bool toThread = (excReturn & 8) != 0;
    if (!valid || exception == 0 || !scs_.isActive(exception) ||
        (toThread && scs_.activeCount() > 1)) {
        synchronousFault(kUsageFault, kInvpc, excReturn,
                         "invalid exception return " + hex32(excReturn));
        return;
    }
    if ((excReturn & 4) != 0) {
        setFault(Fault::Kind::Emulator, "return to the process stack is not modelled");
        return;
    }
    const bool extended = (excReturn & 0x10) == 0;
    const std::uint32_t sp = reg(UC_ARM_REG_SP);
    std::array<std::uint32_t, 26> frame{};
    const std::uint32_t frameSize = extended ? 0x68 : 0x20;
    if (!readMemory(sp, frame.data(), frameSize)) {
        setFault(Fault::Kind::Lockup, "exception return: unstacking from " + hex32(sp) + " failed");
        return;
    }
    scs_.deactivate(exception);
    auto write = [&](int r, std::uint32_t v) { uc_reg_write(uc_.get(), r, &v); };
    const int basic[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                          UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
    for (unsigned i = 0; i < 6; ++i) {
        write(basic[i], frame[i]);
    }
    if (extended) {
        for (unsigned i = 0; i < 16; ++i) {
            write(fpReg(i), frame[8 + i]);
        }
        write(UC_ARM_REG_FPSCR, frame[24]);
    }
    const std::uint32_t xpsr = frame[7];
    write(UC_ARM_REG_SP, sp + frameSize + ((xpsr & 0x200) != 0 ? 4 : 0));
    const std::uint32_t control = reg(UC_ARM_REG_CONTROL);
    write(UC_ARM_REG_CONTROL, extended ? (control | 4u) : (control & ~4u));
    setHandlerState((xpsr & ~0x200u) | 0x01000000u);
    write(UC_ARM_REG_PC, frame[6] & ~1u);
}

void Cpu::synchronousFault(unsigned fault, std::uint32_t cfsrBits, std::uint32_t address,
                           const std::string& what) {
    const int priority = executionPriority();
    const unsigned taken = scs_.escalate(fault, cfsrBits, priority);
    if (taken == 0) {
        const unsigned current = reg(UC_ARM_REG_IPSR) & 0x1FF;
        setFault(Fault::Kind::Lockup,
                 "lock-up: " + what + " at " + hex32(address) + " in " + exceptionName(current));
        return;
    }
    faultCause_ = what;
    takeException(taken, address);
}

// ---- idle skip -------------------------------------------------------------

Cpu::Snapshot Cpu::snapshot(bool withFp) const {
    Snapshot s;
    s.withFp = withFp;
    int regs[20];
    void* vals[20];
    for (unsigned i = 0; i < 20; ++i) {
        regs[i] = kCoreRegs[i];
        vals[i] = &s.core[i];
    }
    uc_reg_read_batch(uc_.get(), regs, vals, 20);
    if (withFp) {
        int fregs[33];
        void* fvals[33];
        for (unsigned i = 0; i < 32; ++i) {
            fregs[i] = fpReg(i);
            fvals[i] = &s.fp[i];
        }
        fregs[32] = UC_ARM_REG_FPSCR;
        fvals[32] = &s.fp[32];
        uc_reg_read_batch(uc_.get(), fregs, fvals, 33);
    }
    return s;
}

void Cpu::forgetIdle() {
    idle_.haveHead = false;
    idle_.previousClean = false;
    idle_.dirty = true;
    idle_.reads.clear();
    idle_.recent.fill(0xFFFFFFFFu);
    resumeAt_.reset();
}

void Cpu::trackIdle(const thumb::BlockInfo& block) {
    IdleTracker& t = idle_;
    if (t.haveHead && block.address == t.head) {
        onLoopHead(block);
    } else {
        ++t.blocksSinceHead;
        if (!t.haveHead || t.blocksSinceHead > kMaxLoopBlocks) {
            t.haveHead = false;
            if (std::find(t.recent.begin(), t.recent.end(), block.address) != t.recent.end()) {
                // A block seen a moment ago again: a loop may be forming with this head.
                t.haveHead = true;
                t.head = block.address;
                t.headState = snapshot(false);
                t.headCycles = clock_.cycles();
                t.dirty = false;
                t.fpSeen = false;
                t.reads.clear();
                t.previousClean = false;
                t.blocksSinceHead = 0;
            }
        }
    }
    t.recent[t.recentNext++ % t.recent.size()] = block.address;
    if (block.writesMemory || block.sideEffects) {
        t.dirty = true;
    }
    if (block.usesFp) {
        t.fpSeen = true;
    }
}

void Cpu::onLoopHead(const thumb::BlockInfo&) {
    IdleTracker& t = idle_;
    const Snapshot now = snapshot(t.fpSeen);
    const std::uint64_t period = clock_.cycles() - t.headCycles;
    const bool clean = !t.dirty && now == t.headState;
    if (clean && t.previousClean && period == t.previousPeriod && t.reads == t.previousReads) {
        skipIterations(period);
    }
    t.previousClean = clean;
    t.previousPeriod = period;
    std::swap(t.previousReads, t.reads);
    t.reads.clear();
    t.headState = now;
    t.headCycles = clock_.cycles();
    t.dirty = false;
    t.fpSeen = false;
    t.blocksSinceHead = 0;
}

void Cpu::skipIterations(std::uint64_t period) {
    if (period == 0) {
        return;
    }
    // Events nothing in the processor can see (line edges, the far end) run now,
    // at their own times, as long as they come before the next event it can see:
    // a loop that only waits cannot tell. One may make the run's condition true;
    // the run then stops where it would have stopped had the event run in turn,
    // at the first check after its cycle.
    while (visibleLimit_ != UINT64_MAX && limit_ < visibleLimit_) {
        const Picos bound = std::min(deadline_, clock_.timeAtCycle(visibleLimit_));
        const std::optional<Picos> ran = clock_.runInvisibleAhead(bound);
        if (!ran) {
            break;
        }
        ++stats_.eventsAhead;
        if (done_ != nullptr && *done_ && (*done_)()) {
            conditionCheck_ = clock_.cycleAt(*ran);
        }
        recomputeLimits();
    }
    if (limit_ == UINT64_MAX) {
        quiet_ = true;
        return;
    }
    const std::uint64_t now = clock_.cycles();
    if (now >= limit_) {
        return;
    }
    // Land on the last loop head at or before the next event, as plain execution would.
    const std::uint64_t skip = (limit_ - now) / period * period;
    clock_.advanceCycles(skip);
    skipped_ += skip;
}

}  // namespace emu
