// The idle skip on a bare engine, with iterations of a loop played to it as
// the core would (each block as it is about to run, each peripheral read, the
// clock advancing): which iterations it skips from, where it lands, and when
// a record of a waiting iteration lets it skip at a head's first visit.
#include "idle_skip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chip/memory_map.h"
#include "fakes.h"

namespace emu::test {
namespace {

constexpr std::uint32_t kPort = chip::kPorts.base;  // the ports' window
constexpr Picos kMs = 1'000'000'000;
constexpr std::uint64_t kPeriod = 7;
// wait: ldrb r1, [r0]; cmp r1, #2; beq wait (in flash: its records are kept)
constexpr std::uint32_t kWaitLoop = 0x100;
const std::vector<std::uint16_t> kWait = {0x7801, 0x2902, 0xD0FC};
// spin: strb r1, [r0]; b spin
constexpr std::uint32_t kStoreLoop = 0x200;
const std::vector<std::uint16_t> kStore = {0x7001, 0xE7FD};

// turn: mrs r2, PRIMASK; eor r2, r2, #1; msr PRIMASK, r2; ldrb r1, [r0]; cmp r1, #2;
// beq turn (each iteration turns interrupts off or back on)
constexpr std::uint32_t kTurnLoop = 0x300;
const std::vector<std::uint16_t> kTurn = {0xF3EF, 0x8210, 0xF082, 0x0201, 0xF382,
                                          0x8810, 0x7801, 0x2902, 0xD0F6};

struct FakePort : Peripheral {
    std::uint32_t value = 2;
    std::string name() const override { return "DIO"; }
    std::uint32_t read(std::uint32_t, unsigned) override { return value; }
    void write(std::uint32_t, unsigned, std::uint32_t) override {}
    void reset() override {}
};

struct NoObserver : AccessObserver {
    void beforeAccess(std::uint32_t, unsigned, bool) override {}
    void afterRead(std::uint32_t, unsigned, std::uint32_t, bool, bool) override {}
    void afterWrite(std::uint32_t, unsigned, std::uint32_t) override {}
};

struct NoCore final : ExceptionUnit::Core {
    void spendCycles(std::uint64_t, Spent) override {}
    void raiseFault(Fault::Kind, const std::string&) override {}
    bool faulted() const override { return false; }
    void runEvents() override {}
    void forgetIdle() override {}
    std::uint64_t flashReadCycles(std::uint32_t) const override { return 0; }
};

// The core around the skip, with the two loops in flash and an event that may
// interrupt at 1 ms (cycle 3000).
struct World {
    Engine engine;
    FakeReporter reporter;
    SystemControl scs{reporter};
    NoCore core;
    ExceptionUnit exceptions{engine, scs, core};
    Clock clock;  // 3 MHz
    Timing timing{clock, engine};
    BlockCache cache{engine};
    std::uint64_t eventsAhead = 0, recordSkips = 0;
    IdleSkip idle{clock, engine, timing, scs, exceptions, eventsAhead, recordSkips};
    NoObserver observer;
    FakePort port;
    Bus bus{engine.handle(), observer, reporter};

    World() {
        EXPECT_EQ(uc_mem_map(engine.handle(), 0, 0x40000, UC_PROT_ALL), UC_ERR_OK);
        bus.mapPeripheralSpace(chip::kPeripheralSpace);
        bus.attach(port, chip::kPorts);
        idle.attachBus(bus);
        EXPECT_TRUE(engine.write(kWaitLoop, kWait.data(), 2 * kWait.size()));
        EXPECT_TRUE(engine.write(kStoreLoop, kStore.data(), 2 * kStore.size()));
        EXPECT_TRUE(engine.write(kTurnLoop, kTurn.data(), 2 * kTurn.size()));
        engine.writeReg32(UC_ARM_REG_R0, kPort);
        engine.writeReg32(UC_ARM_REG_R1, 2);
        exceptions.reset();
        clock.at(
            1 * kMs, [] {}, Clock::Effect::mayInterrupt);
        timing.beginRun(UINT64_MAX);
        timing.refresh();
    }
    CachedBlock& block(std::uint32_t at, std::uint32_t bytes) {
        bool decoded = false;
        return cache.fill(at, bytes, decoded);
    }
};

enum class Reads { none, pure, impure, timeVarying };

// Plays visits to the loop's head, an iteration of kPeriod cycles between
// them, until the skip skips or `visits` have been made; `iteration` does to
// the registers what the loop's instructions would.
void iterate(World& w, CachedBlock& head, Reads reads, unsigned visits,
             void (*iteration)(World&) = nullptr) {
    for (unsigned v = 0; v < visits && w.idle.skippedCycles() == 0; ++v) {
        w.idle.track(head);
        if (w.idle.skippedCycles() != 0) {
            return;
        }
        if (reads != Reads::none) {
            w.idle.afterRead(kPort, 1, w.port.value, reads == Reads::timeVarying,
                             reads != Reads::impure);
        }
        if (iteration != nullptr) {
            iteration(w);
        }
        w.clock.advanceCycles(kPeriod);
    }
}

void turnPrimask(World& w) {
    w.engine.writeReg32(UC_ARM_REG_PRIMASK, w.engine.reg(UC_ARM_REG_PRIMASK) ^ 1u);
}

// A waiting iteration is every further one until the next event: the clock
// goes to the last head at or before it. The first iteration learns the
// registers the loop writes; the next one compares them and skips, or, when
// its read may change its model, the one after that, which read the same.
TEST(IdleSkip, SkipsWaitingIterationsToTheLastHeadBeforeTheEvent) {
    struct Case {
        const char* what;
        std::uint32_t loop;
        Reads reads;
        bool interruptWaiting;
        std::uint64_t skipped;  // cycles
        void (*iteration)(World&) = nullptr;
    };
    const Case cases[] = {
        {"pure reads: from the third visit", kWaitLoop, Reads::pure, false, (3000 - 14) / 7 * 7},
        {"impure reads: the fourth, reading the same", kWaitLoop, Reads::impure, false,
         (3000 - 21) / 7 * 7},
        {"a read of a running counter: never", kWaitLoop, Reads::timeVarying, false, 0},
        {"a store: never", kStoreLoop, Reads::none, false, 0},
        {"an interrupt waiting: never", kWaitLoop, Reads::pure, true, 0},
        {"PRIMASK turned over each iteration: never", kTurnLoop, Reads::pure, false, 0,
         turnPrimask},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        if (c.interruptWaiting) {
            constexpr unsigned kLine = 5;  // a device line, enabled and raised
            w.scs.write(SystemControl::lineRegister(SystemControl::kIser, kLine), 4,
                        SystemControl::lineBit(kLine));
            w.scs.setLine(kLine, true);
        }
        const auto bytes = static_cast<std::uint32_t>(c.loop == kWaitLoop   ? 2 * kWait.size()
                                                      : c.loop == kTurnLoop ? 2 * kTurn.size()
                                                                            : 2 * kStore.size());
        CachedBlock& head = w.block(c.loop, bytes);
        ASSERT_TRUE(head.loopHead);
        iterate(w, head, c.reads, 8, c.iteration);
        EXPECT_EQ(w.idle.skippedCycles(), c.skipped);
        if (c.skipped != 0) {
            EXPECT_LE(w.clock.cycles(), 3000u);
            EXPECT_GT(w.clock.cycles() + kPeriod, 3000u) << "the last head before the event";
            EXPECT_EQ(w.clock.cycles() % kPeriod, 0u) << "at a head";
        }
        EXPECT_FALSE(w.idle.quiet());
    }
}

// A recorded waiting iteration stands in for the head's first visit only when
// that visit's iteration would be the recorded one: the same registers it
// reads or writes, status and special registers, wait states, and reads.
TEST(IdleSkip, ARecordSkipsAtTheFirstVisitOnlyWhenItsIterationWouldBeTheSame) {
    struct Case {
        const char* what;
        void (*change)(World&);
        bool skips;
    };
    const Case cases[] = {
        {"as recorded", [](World&) {}, true},
        {"the port reads otherwise", [](World& w) { w.port.value = 3; }, false},
        {"a register the loop reads differs",
         [](World& w) { w.engine.writeReg32(UC_ARM_REG_R0, kPort + 2); }, false},
        {"a register the loop does not use differs",
         [](World& w) { w.engine.writeReg32(UC_ARM_REG_R5, 99); }, true},
        {"a condition flag differs",
         [](World& w) { w.engine.writeReg32(UC_ARM_REG_APSR_NZCV, 0x40000000u); }, false},
        {"interrupts are masked", [](World& w) { w.engine.writeReg32(UC_ARM_REG_PRIMASK, 1); },
         false},
        {"BASEPRI differs", [](World& w) { w.engine.writeReg32(UC_ARM_REG_BASEPRI, 0x40); }, false},
        {"the wait states changed", [](World& w) { w.timing.setFlashWaitStates(0, 1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        CachedBlock& head = w.block(kWaitLoop, 6);
        iterate(w, head, Reads::pure, 8);
        ASSERT_NE(w.idle.skippedCycles(), 0u);
        ASSERT_EQ(w.recordSkips, 0u);
        // The event runs; the next is at 2 ms. The loop is left (an exception,
        // say) and comes back to its head.
        w.clock.advanceCycles(3000 - w.clock.cycles());
        w.clock.runDue();
        w.clock.at(
            2 * kMs, [] {}, Clock::Effect::mayInterrupt);
        w.timing.refresh();
        w.idle.forget();
        c.change(w);
        const std::uint64_t before = w.idle.skippedCycles();
        w.idle.track(head);
        EXPECT_EQ(w.recordSkips, c.skips ? 1u : 0u);
        EXPECT_EQ(w.idle.skippedCycles() - before, c.skips ? (6000 - 3000) / 7 * 7 : 0u);
    }
}

}  // namespace
}  // namespace emu::test
