// The exception unit on a bare engine: the frames it stacks and unstacks, the
// cycles entry, return and tail-chain cost, lazy floating-point saving, which
// pending exception it takes, and faults escalated to HardFault, lock-up and
// the firmware's trap handler.
#include "exception_unit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fakes.h"

namespace emu::test {
namespace {

constexpr std::uint32_t kStackTop = 0x8000;
constexpr std::uint32_t kThreadPc = 0x0400;
constexpr unsigned kIrq = kFirstDeviceInterrupt + 3;  // device line 3
constexpr unsigned kOtherIrq = kFirstDeviceInterrupt + 4;
constexpr std::uint32_t kHandler = 0x1000;  // exception n's handler: kHandler + 0x10 * n
constexpr std::uint32_t kShcsr = 0xD24, kIser = 0x100, kIpr = 0x400, kFpccr = 0xF34;
constexpr std::uint64_t kVectorWaits = 2;

std::uint32_t handlerOf(unsigned exception) {
    return kHandler + 0x10 * exception;
}

struct FakeCore final : ExceptionUnit::Core {
    std::uint64_t exceptionCycles = 0, waitCycles = 0;
    std::optional<Fault> fault;
    unsigned eventRuns = 0, idleForgotten = 0;
    void spendCycles(std::uint64_t cycles, Spent what) override {
        (what == Spent::exception ? exceptionCycles : waitCycles) += cycles;
    }
    void raiseFault(Fault::Kind kind, const std::string& message) override {
        if (!fault) {
            fault = Fault{kind, message};
        }
    }
    bool faulted() const override { return fault.has_value(); }
    void runEvents() override { ++eventRuns; }
    void forgetIdle() override { ++idleForgotten; }
    std::uint64_t flashReadCycles(std::uint32_t address) const override {
        return address < 0x400 ? kVectorWaits : 0;  // the vector table is "flash"
    }
};

class ExceptionUnitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(uc_mem_map(engine.handle(), 0, 0x10000, UC_PROT_ALL), UC_ERR_OK);
        prepare();
    }
    // Thread mode at kThreadPc with the stack at its top, nothing pending or active.
    void prepare() {
        scs.reset();
        core = FakeCore{};
        unit.setTrapHandler(std::nullopt);
        std::array<std::uint32_t, SystemControl::kExceptions> vectors{};
        vectors[0] = kStackTop;
        for (unsigned e = 1; e < vectors.size(); ++e) {
            vectors[e] = handlerOf(e) | 1u;
        }
        ASSERT_TRUE(engine.write(0, vectors.data(), sizeof vectors));
        unit.reset();
        engine.writeReg32(UC_ARM_REG_SP, kStackTop);
        engine.writeReg32(UC_ARM_REG_PC, kThreadPc);
        for (int r = 0; r < 4; ++r) {
            engine.writeReg32(UC_ARM_REG_R0 + r, 0x100u + static_cast<std::uint32_t>(r));
        }
        engine.writeReg32(UC_ARM_REG_R12, 0x112);
        engine.writeReg32(UC_ARM_REG_LR, 0x0301);
        for (int r : {UC_ARM_REG_CONTROL, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI}) {
            engine.writeReg32(r, 0);
        }
    }
    void enableIrq(unsigned exception, std::uint8_t priority) {
        const unsigned line = exception - kFirstDeviceInterrupt;
        scs.write(kIser, 4, 1u << line);
        scs.write(kIpr + line, 1, priority);
    }
    std::uint32_t reg(int r) const { return engine.reg(r); }
    std::vector<std::uint32_t> words(std::uint32_t address, unsigned n) const {
        std::vector<std::uint32_t> v(n);
        EXPECT_TRUE(engine.read(address, v.data(), 4 * n));
        return v;
    }
    unsigned ipsr() const { return reg(UC_ARM_REG_IPSR) & 0x1FF; }

    Engine engine;
    FakeReporter reporter;
    SystemControl scs{reporter};
    FakeCore core;
    ExceptionUnit unit{engine, scs, core};
};

TEST_F(ExceptionUnitTest, BasicFrameIsStackedAndUnstackedWithTheCoresCycles) {
    struct Case {
        const char* what;
        std::uint32_t sp;
        std::uint32_t frameAt;
        bool realigned;
    };
    for (const Case c :
         {Case{"8-byte aligned", kStackTop, kStackTop - 0x20, false},
          Case{"4 off: the frame is realigned", kStackTop - 4, kStackTop - 0x28, true}}) {
        SCOPED_TRACE(c.what);
        prepare();
        engine.writeReg32(UC_ARM_REG_SP, c.sp);
        engine.writeReg32(UC_ARM_REG_APSR_NZCV, 0xA0000000u);  // N and C
        const std::uint32_t xpsr = reg(UC_ARM_REG_XPSR);

        unit.take(kIrq, kThreadPc | 1u);
        EXPECT_FALSE(core.fault) << core.fault->message;
        EXPECT_EQ(reg(UC_ARM_REG_SP), c.frameAt);
        const std::vector<std::uint32_t> frame = words(c.frameAt, 8);
        EXPECT_EQ(frame, (std::vector<std::uint32_t>{0x100, 0x101, 0x102, 0x103, 0x112, 0x0301,
                                                     kThreadPc, xpsr | (c.realigned ? 0x200 : 0)}));
        EXPECT_EQ(reg(UC_ARM_REG_LR), 0xFFFFFFF9u) << "to thread mode, basic frame";
        EXPECT_EQ(reg(UC_ARM_REG_PC), handlerOf(kIrq));
        EXPECT_EQ(ipsr(), kIrq);
        EXPECT_TRUE(scs.isActive(kIrq));
        EXPECT_EQ(core.exceptionCycles, ExceptionUnit::kEntryCycles);
        EXPECT_EQ(core.waitCycles, kVectorWaits) << "the vector read's wait states";

        for (int r = 0; r < 4; ++r) {
            engine.writeReg32(UC_ARM_REG_R0 + r, 0xDEAD);  // the handler's own use
        }
        unit.exceptionReturn(0xFFFFFFF9u);
        EXPECT_FALSE(core.fault) << core.fault->message;
        EXPECT_EQ(reg(UC_ARM_REG_SP), c.sp);
        EXPECT_EQ(reg(UC_ARM_REG_R2), 0x102u);
        EXPECT_EQ(reg(UC_ARM_REG_LR), 0x0301u);
        EXPECT_EQ(reg(UC_ARM_REG_PC), kThreadPc);
        EXPECT_EQ(reg(UC_ARM_REG_XPSR), xpsr);
        EXPECT_EQ(ipsr(), 0u);
        EXPECT_FALSE(scs.isActive(kIrq));
        EXPECT_EQ(core.exceptionCycles, ExceptionUnit::kEntryCycles + ExceptionUnit::kReturnCycles);
        EXPECT_GE(core.idleForgotten, 2u);
    }
}

// With CONTROL.FPCA the frame has the floating-point registers too, and its
// saving costs kFpFrameCycles at entry, or, lazily, at the first
// floating-point instruction; the return restores what was saved.
TEST_F(ExceptionUnitTest, ExtendedFrameAndLazySaving) {
    constexpr auto kFp = ExceptionUnit::kFpFrameCycles;
    struct Case {
        const char* what;
        bool lazy;
        bool fpInHandler;
        std::uint64_t entry, total;
    };
    const Case cases[] = {
        {"saved at entry", false, false, 12 + kFp, 12 + kFp + 10 + kFp},
        {"lazy, never saved", true, false, 12, 12 + 10},
        {"lazy, saved by the handler", true, true, 12, 12 + 10 + kFp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare();
        scs.write(kFpccr, 4, c.lazy ? 0xC0000000u : 0x80000000u);
        engine.writeReg32(UC_ARM_REG_CONTROL, 4);
        for (unsigned i = 0; i < 16; ++i) {
            engine.writeReg32(UC_ARM_REG_S0 + static_cast<int>(i), 0x3F800000u + i);
        }
        engine.writeReg32(UC_ARM_REG_FPSCR, 0x03000000u);

        unit.take(kIrq, kThreadPc | 1u);
        const std::uint32_t frameAt = kStackTop - 0x68;
        ASSERT_EQ(reg(UC_ARM_REG_SP), frameAt);
        const std::vector<std::uint32_t> frame = words(frameAt, 26);
        EXPECT_EQ(frame[8], 0x3F800000u);
        EXPECT_EQ(frame[23], 0x3F80000Fu);
        EXPECT_EQ(frame[24], 0x03000000u);
        EXPECT_EQ(reg(UC_ARM_REG_LR), 0xFFFFFFE9u) << "to thread mode, extended frame";
        EXPECT_EQ(reg(UC_ARM_REG_CONTROL) & 4, 0u) << "the handler starts without FP context";
        EXPECT_EQ(unit.fpSavePending(), c.lazy);
        EXPECT_EQ(core.exceptionCycles, c.entry);
        if (c.fpInHandler) {
            unit.fpSaved();  // the instruction's cycles are the core's count
        }
        engine.writeReg32(UC_ARM_REG_S0, 0);
        unit.exceptionReturn(0xFFFFFFE9u);
        EXPECT_FALSE(core.fault) << core.fault->message;
        EXPECT_EQ(reg(UC_ARM_REG_SP), kStackTop);
        EXPECT_EQ(reg(UC_ARM_REG_S0), 0x3F800000u);
        EXPECT_EQ(reg(UC_ARM_REG_CONTROL) & 4, 4u);
        EXPECT_FALSE(unit.fpSavePending());
        EXPECT_EQ(core.exceptionCycles, c.total);
    }
}

// A return that finds an exception able to pre-empt the context it returns to
// goes straight to it: the frame stays, the chain costs kTailChainCycles, and
// a lazy save still pending stays pending for the frame.
TEST_F(ExceptionUnitTest, ReturnWithAnExceptionWaitingTailChains) {
    engine.writeReg32(UC_ARM_REG_CONTROL, 4);  // lazily saved extended frame (reset FPCCR)
    enableIrq(kIrq, 0x20);
    enableIrq(kOtherIrq, 0x40);
    scs.setLine(kIrq - kFirstDeviceInterrupt, true);
    unit.takePending();
    ASSERT_EQ(ipsr(), kIrq);
    scs.setLine(kIrq - kFirstDeviceInterrupt, false);
    ASSERT_TRUE(unit.fpSavePending());
    const std::uint32_t frameAt = reg(UC_ARM_REG_SP);
    scs.setLine(kOtherIrq - kFirstDeviceInterrupt, true);  // cannot pre-empt kIrq
    EXPECT_FALSE(unit.waiting());
    core = FakeCore{};

    unit.exceptionReturn(reg(UC_ARM_REG_LR));
    EXPECT_FALSE(core.fault) << core.fault->message;
    EXPECT_EQ(ipsr(), kOtherIrq);
    EXPECT_EQ(reg(UC_ARM_REG_PC), handlerOf(kOtherIrq));
    EXPECT_EQ(reg(UC_ARM_REG_SP), frameAt) << "the same frame";
    EXPECT_EQ(reg(UC_ARM_REG_LR), 0xFFFFFFE9u);
    EXPECT_FALSE(scs.isActive(kIrq));
    EXPECT_TRUE(scs.isActive(kOtherIrq));
    EXPECT_EQ(core.exceptionCycles, ExceptionUnit::kTailChainCycles);
    EXPECT_EQ(core.waitCycles, kVectorWaits);
    EXPECT_TRUE(unit.fpSavePending());

    scs.setLine(kOtherIrq - kFirstDeviceInterrupt, false);
    unit.exceptionReturn(reg(UC_ARM_REG_LR));
    EXPECT_EQ(ipsr(), 0u);
    EXPECT_EQ(reg(UC_ARM_REG_SP), kStackTop);
    EXPECT_EQ(reg(UC_ARM_REG_PC), kThreadPc);
    EXPECT_FALSE(unit.fpSavePending());
}

TEST_F(ExceptionUnitTest, PendingExceptionIsTakenByPriorityAndMasks) {
    struct Case {
        const char* what;
        std::uint32_t primask, basepri;
        std::optional<unsigned> taken;
    };
    const Case cases[] = {
        {"no mask: the better priority", 0, 0, kOtherIrq},
        {"PRIMASK: none", 1, 0, std::nullopt},
        {"BASEPRI 0x40: only the better one", 0, 0x40, kOtherIrq},
        {"BASEPRI 0x20: none", 0, 0x20, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare();
        enableIrq(kIrq, 0x60);
        enableIrq(kOtherIrq, 0x20);
        scs.setLine(kIrq - kFirstDeviceInterrupt, true);
        scs.setLine(kOtherIrq - kFirstDeviceInterrupt, true);
        engine.writeReg32(UC_ARM_REG_PRIMASK, c.primask);
        engine.writeReg32(UC_ARM_REG_BASEPRI, c.basepri);
        EXPECT_EQ(unit.preempting(), c.taken);
        core = FakeCore{};
        unit.takePending();
        if (!c.taken) {
            EXPECT_EQ(ipsr(), 0u);
            EXPECT_EQ(core.exceptionCycles, 0u);
            continue;
        }
        // The better one first, then, at its handler's first instruction, nothing
        // else pre-empts it: the other waits.
        EXPECT_EQ(ipsr(), *c.taken);
        EXPECT_EQ(scs.activeCount(), 1u);
        EXPECT_EQ(core.exceptionCycles, ExceptionUnit::kEntryCycles);
        EXPECT_EQ(core.eventRuns, 1u) << "due events run after the entry";
    }
}

TEST_F(ExceptionUnitTest, FaultsEscalateLockUpAndEndAtTheTrap) {
    // UsageFault disabled: HardFault, forced.
    unit.processorException(ExceptionUnit::kExcpUdef, kThreadPc);
    EXPECT_FALSE(core.fault);
    EXPECT_EQ(ipsr(), static_cast<unsigned>(kHardFault));
    EXPECT_NE(scs.hfsr() & (1u << 30), 0u);
    EXPECT_NE(scs.cfsr() & (1u << 16), 0u) << "UNDEFINSTR";
    // Another fault in HardFault: lock-up, nothing entered.
    const std::uint32_t sp = reg(UC_ARM_REG_SP);
    unit.processorException(ExceptionUnit::kExcpUdef, handlerOf(kHardFault));
    ASSERT_TRUE(core.fault);
    EXPECT_EQ(core.fault->kind, Fault::Kind::Lockup);
    EXPECT_EQ(core.fault->message, "lock-up: undefined instruction at 0x00001030 in HardFault");
    EXPECT_EQ(reg(UC_ARM_REG_SP), sp);

    // Enabled, UsageFault runs; an invalid exception return in it is an INVPC
    // fault, which UsageFault cannot pre-empt itself for.
    prepare();
    scs.write(kShcsr, 4, 1u << 18);
    unit.processorException(ExceptionUnit::kExcpUdef, kThreadPc);
    ASSERT_EQ(ipsr(), static_cast<unsigned>(kUsageFault));
    unit.exceptionReturn(0xFFFFFFF5u);  // no such EXC_RETURN
    ASSERT_FALSE(core.fault);
    EXPECT_EQ(ipsr(), static_cast<unsigned>(kHardFault)) << "UsageFault cannot pre-empt itself";
    EXPECT_NE(scs.cfsr() & (1u << 18), 0u) << "INVPC";

    // The firmware's trap: a fault whose handler is it ends the run, naming what raised it.
    prepare();
    unit.setTrapHandler(handlerOf(kHardFault));
    unit.processorException(ExceptionUnit::kExcpSwi, kThreadPc);  // SVCall is taken
    EXPECT_FALSE(core.fault);
    EXPECT_EQ(ipsr(), static_cast<unsigned>(kSvCall));
    unit.processorException(ExceptionUnit::kExcpNocp, handlerOf(kSvCall));
    ASSERT_TRUE(core.fault);
    EXPECT_EQ(core.fault->kind, Fault::Kind::DefaultHandler);
    EXPECT_EQ(core.fault->message,
              "HardFault (exception 3) from 0x000010B0: floating-point instruction with the FPU "
              "not enabled (CPACR); the firmware ends in Default_Handler");
}

}  // namespace
}  // namespace emu::test
