// The idle skip's bookkeeping on small images whose waiting loops reach each
// of its paths: reads that change a model's state, floating-point state,
// records of an iteration (the status flags, the flash wait states), an
// exception pending at a loop head, and the run's condition met by an event
// run ahead. Each image runs with the idle skip and with every busy-wait
// instruction executed; at every checkpoint the core's registers (floating
// point included), the cycle count and the peripherals' state must agree, and
// so must every peripheral write with its cycle.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "chip_address.h"

namespace emu::test {
namespace {

constexpr std::uint32_t kMain = 0x100;
constexpr Picos kUs = 1'000'000;
constexpr Picos kMs = 1'000 * kUs;
constexpr std::uint32_t kPort1 = portRegisterAt(1, Gpio::kIn),
                        kP1Ifg = portRegisterAt(1, Gpio::kIfg),
                        kP2Out = portRegisterAt(2, Gpio::kOut);
constexpr std::uint32_t kCpacr = registerAt(chip::kSystemControl, SystemControl::kCpacr),
                        kIcsr = registerAt(chip::kSystemControl, SystemControl::kIcsr);
constexpr std::uint32_t kBank0RdCtl = registerAt(chip::kFlashController, Flctl::kBank0RdCtl);

struct Image {
    std::vector<std::uint16_t> code;                     // at kMain
    std::optional<std::uint32_t> pendSv = std::nullopt;  // handler's offset in the code
};

// The button on P1.1 (the images pull the pin up): down at `at`, or up.
struct Press {
    Picos at;
    bool down;
};

struct State {
    std::array<std::uint32_t, 17> core{};  // r0-r12, SP, LR, PC, xPSR
    std::array<std::uint32_t, 32> fp{};
    std::uint64_t cycles = 0;
    std::uint32_t p1ifg = 0;
    bool operator==(const State&) const = default;
};

struct Write {
    std::uint64_t cycle;
    std::uint32_t address, value;
    bool operator==(const Write&) const = default;
};

struct Result {
    std::vector<State> states;  // one per checkpoint
    std::vector<Write> writes;
    Cpu::Stats stats;
    std::uint64_t skipped = 0;
};

State stateOf(Board& board) {
    static constexpr int kRegs[17] = {
        UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
        UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
        UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};
    State s;
    for (unsigned i = 0; i < 17; ++i) {
        s.core[i] = board.cpu().reg(kRegs[i]);
    }
    for (unsigned i = 0; i < 32; ++i) {
        s.fp[i] = board.cpu().reg(UC_ARM_REG_S0 + static_cast<int>(i));
    }
    s.cycles = board.clock().cycles();
    board.bus().peek(kP1Ifg, 1, s.p1ifg);
    return s;
}

Result run(const Image& image, bool idleSkip, const std::vector<Press>& presses,
           const std::vector<Picos>& checkpoints) {
    Board::Options o;
    o.idleSkip = idleSkip;
    o.quietUnmodelled = true;
    Board board(o);
    std::array<std::uint32_t, 16> vectors{};
    vectors[0] = 0x20008000;
    vectors[1] = kMain | 1;
    if (image.pendSv) {
        vectors[14] = (kMain + *image.pendSv) | 1;
    }
    EXPECT_TRUE(board.writeMemory(0, vectors.data(), sizeof vectors));
    EXPECT_TRUE(board.writeMemory(kMain, image.code.data(), image.code.size() * 2));
    EXPECT_TRUE(board.cpu().reset());
    // The watchdog held, as a debugger would, so that the images need not.
    EXPECT_TRUE(board.bus().poke(chip::kWatchdog.base + WdtA::kCtl, 2, 0x5A80));
    board.recordWrites(true);
    for (const Press& p : presses) {
        board.clock().at(p.at, [&board, down = p.down] {
            if (down) {
                board.button().press();
            } else {
                board.button().release();
            }
        });
    }
    Result r;
    for (Picos t : checkpoints) {
        board.runUntil(t);
        EXPECT_FALSE(board.fault()) << board.fault()->message << " at " << board.fault()->time;
        r.states.push_back(stateOf(board));
    }
    for (const auto& a : board.accesses()) {
        r.writes.push_back({a.cycle, a.address, a.value});
    }
    r.stats = board.cpu().stats();
    r.skipped = board.cpu().skippedCycles();
    return r;
}

std::string describe(const State& s) {
    std::string out;
    char buf[40];
    for (unsigned i = 0; i < 17; ++i) {
        std::snprintf(buf, sizeof buf, "%s%u=%08X", i == 0 ? "r" : " r", i, s.core[i]);
        out += buf;
    }
    std::snprintf(buf, sizeof buf, " s0=%08X cycles=%llu P1IFG=%02X", s.fp[0],
                  static_cast<unsigned long long>(s.cycles), s.p1ifg);
    return out + buf;
}

// Runs the image both ways and compares; returns the idle-skip run.
Result expectSkipExact(const Image& image, const std::vector<Press>& presses,
                       const std::vector<Picos>& checkpoints) {
    const Result exact = run(image, false, presses, checkpoints);
    const Result skip = run(image, true, presses, checkpoints);
    for (std::size_t i = 0; i < checkpoints.size(); ++i) {
        EXPECT_EQ(skip.states[i], exact.states[i])
            << "at " << checkpoints[i] / kUs << " us\n skip  " << describe(skip.states[i])
            << "\n exact " << describe(exact.states[i]);
    }
    EXPECT_EQ(skip.writes.size(), exact.writes.size());
    for (std::size_t i = 0; i < std::min(skip.writes.size(), exact.writes.size()); ++i) {
        EXPECT_EQ(skip.writes[i], exact.writes[i])
            << "write " << i << ": skip at cycle " << skip.writes[i].cycle << ", exact at cycle "
            << exact.writes[i].cycle;
    }
    return skip;
}

// A loop that reads P1IV, which clears the lowest pending pin flag on each
// read, and drops the value: every iteration leaves the registers as it found
// them, but they are the same iteration only once two in a row have read the
// same. Eight flags take eight reads to clear.
TEST(IdleSkipPaths, ReadsThatChangeAModelSkipOnlyOnceTheyReadTheSame) {
    const Image drain{{
        0x4803,  // ldr r0, =port 1
        0x21FF,  // movs r1, #0xFF
        0x7681,  // strb r1, [r0, #0x1A]   P1IE
        0x7701,  // strb r1, [r0, #0x1C]   P1IFG: eight flags
        0x2100,  // movs r1, #0
        0x89C1,  // drain: ldrh r1, [r0, #0x0E]   P1IV
        0x2100,  // movs r1, #0
        0xE7FC,  // b drain
        lowHalf(kPort1),
        highHalf(kPort1),
    }};
    const Result skip = expectSkipExact(drain, {}, {100 * kUs, 1 * kMs});
    EXPECT_EQ(skip.states.back().p1ifg, 0u);
    EXPECT_GT(skip.skipped, 0u) << "the loop was never skipped";
}

// A loop that only adds in a floating-point register: the core's registers
// come back the same at every visit, the floating-point ones never do.
TEST(IdleSkipPaths, AFloatingPointLoopIsNoWait) {
    const Image count{{
        0x4804,
        0xF44F,
        0x0170,  // ldr r0, =CPACR; mov.w r1, #0x00F00000
        0x6001,  // str r1, [r0]: CP10 and CP11 full access
        0xE7FF,  // b next: the FPU is enabled from the next block on
        0xEEF7,
        0x0A00,  // next: vmov.f32 s1, #1.0
        0xEE30,
        0x0A20,  // spin: vadd.f32 s0, s0, s1
        0xE7FC,  // b spin
        lowHalf(kCpacr),
        highHalf(kCpacr),
    }};
    const Result skip = expectSkipExact(count, {}, {200 * kUs, 1 * kMs});
    EXPECT_GT(skip.states.back().fp[0], 0x44000000u) << "s0 counted fewer than 512 iterations";
}

// A wait whose course depends on the status flags it finds at its head: come
// in with Z set it waits while the button is held, come in with Z clear it
// leaves at once. Its record is made with Z set (the first press); at the
// second press the loop is entered with Z clear, in every other respect in
// the recorded state, and must leave, not be skipped.
TEST(IdleSkipPaths, ARecordStandsInOnlyForTheFlagsItWasMadeWith) {
    const Image flags{{
        0x480B,  // ldr r0, =port 1
        0x2102,  // movs r1, #2
        0x7081,  // strb r1, [r0, #2]   P1OUT: pull up
        0x7181,  // strb r1, [r0, #6]   P1REN
        0x2302,  // movs r3, #2
        0x2400,  // movs r4, #0         times left with Z clear
        0x7801,  // first: ldrb r1, [r0]
        0x4219,  // tst r1, r3
        0xD1FC,  // bne first           wait for a press
        0x7801,  // held: ldrb r1, [r0]
        0xD108,  // bne out             flags of the instruction before the read
        0x4219,  // tst r1, r3
        0xD0FB,  // beq held            wait while held
        0x7801,  // again: ldrb r1, [r0]
        0x4219,  // tst r1, r3
        0xD1FC,  // bne again           wait for the next press
        0x2100,  // movs r1, #0         r1 as recorded
        0x70C1,  // strb r1, [r0, #3]   P2OUT: pressed again
        0x2B00,  // cmp r3, #0          Z clear
        0xE7F4,  // b held
        0x3401,  // out: adds r4, #1
        0x70C4,  // strb r4, [r0, #3]   P2OUT: left
        0xE7EE,  // b first
        0x0000, lowHalf(kPort1), highHalf(kPort1),
    }};
    const Result skip = expectSkipExact(
        flags, {{1 * kMs, true}, {2 * kMs, false}, {3 * kMs, true}, {5 * kMs, false}},
        {1500 * kUs, 2500 * kUs, 4 * kMs, 6 * kMs});
    EXPECT_EQ(skip.states[2].core[4], 1u) << "the loop entered with Z clear did not leave";
    EXPECT_GT(skip.stats.recordSkips, 0u) << "no skip came from a record";
}

// A wait entered from the instructions that unmask a pending PendSV: the
// exception is taken at the head, before any iteration, though a record of
// the wait (made while nothing was pending) matches the state and the pin.
TEST(IdleSkipPaths, AnExceptionPendingAtTheHeadComesBeforeTheSkip) {
    const Image pending{{
                            0x480A,                   // ldr r0, =port 1
                            0x2102,                   // movs r1, #2
                            0x7081,                   // strb r1, [r0, #2]   P1OUT: pull up
                            0x7181,                   // strb r1, [r0, #6]   P1REN
                            0x2302,                   // movs r3, #2
                            0x2400,                   // movs r4, #0         PendSVs taken
                            0x4D08,                   // ldr r5, =ICSR
                            0xF04F,          0x5680,  // mov.w r6, #0x10000000 (PENDSVSET)
                            0xE007,                   // b wait
                            0x7801,                   // held: ldrb r1, [r0]
                            0x4219,                   // tst r1, r3
                            0xD0FC,                   // beq held            wait for the release
                            0xB672,                   // cpsid i
                            0x602E,                   // str r6, [r5]        pend PendSV, masked
                            0x2102,  // movs r1, #2         r1 and the flags as recorded
                            0x4219,  // tst r1, r3
                            0xB662,  // cpsie i
                            0x7801,  // wait: ldrb r1, [r0]
                            0x4219,  // tst r1, r3
                            0xD1FC,  // bne wait            wait for a press
                            0xE7F3,  // b held
                            lowHalf(kPort1), highHalf(kPort1), lowHalf(kIcsr), highHalf(kIcsr),
                            0x3401,  // handler: adds r4, #1
                            0x4A01,  // ldr r2, =P2OUT
                            0x7014,  // strb r4, [r2]
                            0x4770,  // bx lr
                            lowHalf(kP2Out), highHalf(kP2Out),
                        },
                        0x34};
    const Result skip = expectSkipExact(
        pending, {{1 * kMs, true}, {2 * kMs, false}, {4 * kMs, true}, {5 * kMs, false}},
        {2500 * kUs, 4500 * kUs, 6 * kMs});
    EXPECT_EQ(skip.states[0].core[4], 1u) << "PendSV was not taken at the head";
    EXPECT_GT(skip.stats.recordSkips, 0u) << "no skip came from a record";
}

// A wait recorded before the flash wait states changed: every other release
// gives bank 0 one wait state more, which lengthens every iteration, so the
// records made before no longer fit (after the releases between, the latest
// record does). Each press is seen (P2OUT written) at the cycle plain
// execution sees it.
TEST(IdleSkipPaths, ARecordStandsInOnlyAtTheWaitStatesItWasMadeAt) {
    const Image waits{{
        0x480B,  // ldr r0, =port 1
        0x2102,  // movs r1, #2
        0x7081,  // strb r1, [r0, #2]   P1OUT: pull up
        0x7181,  // strb r1, [r0, #6]   P1REN
        0x2302,  // movs r3, #2
        0x4D0A,  // ldr r5, =FLCTL BANK0_RDCTL
        0x2600,  // movs r6, #0         releases
        0x2401,  // movs r4, #1
        0x7801,  // wait: ldrb r1, [r0]
        0x4219,  // tst r1, r3
        0xD1FC,  // bne wait            wait for a press
        0x70C6,  // strb r6, [r0, #3]   P2OUT: seen
        0x7801,  // held: ldrb r1, [r0]
        0x4219,  // tst r1, r3
        0xD0FC,  // beq held            wait for the release
        0x3601,  // adds r6, #1
        0x4226,  // tst r6, r4
        0xD101,  // bne same            odd releases leave the wait states
        0x02F7,  // lsls r7, r6, #11
        0x602F,  // str r7, [r5]        even ones set r6 / 2
        0x2102,  // same: movs r1, #2   r1 and the flags as recorded
        0x4219,  // tst r1, r3
        0xE7F0,  // b wait
        0x0000, lowHalf(kPort1), highHalf(kPort1), lowHalf(kBank0RdCtl), highHalf(kBank0RdCtl),
    }};
    std::vector<Press> presses;
    std::vector<Picos> checkpoints;
    // Presses at times that fall at various places in the iterations.
    for (unsigned k = 0; k < 6; ++k) {
        const Picos at = (1 + 2 * k) * kMs + k * 1'234'567;
        presses.push_back({at, true});
        presses.push_back({at + kMs / 2, false});
        checkpoints.push_back(at + kMs);
    }
    const Result skip = expectSkipExact(waits, presses, checkpoints);
    EXPECT_GT(skip.stats.recordSkips, 0u) << "no skip came from a record";
}

// The run's condition made true by an off-chip event the skip runs ahead:
// the run stops where plain execution stops, at the first block after the
// event's cycle, wherever in the loop's period that cycle falls.
TEST(IdleSkipPaths, AConditionMetAheadStopsTheRunWherePlainExecutionDoes) {
    const std::uint16_t spin[] = {
        0x4804,  // ldr r0, =port 1
        0x2102,  // movs r1, #2
        0x7081,  // strb r1, [r0, #2]   P1OUT: pull up
        0x7181,  // strb r1, [r0, #6]   P1REN
        0x2302,  // movs r3, #2
        0x7801,  // wait: ldrb r1, [r0]
        0x4219,  // tst r1, r3
        0xD1FC,  // bne wait            a press that never comes
        0xE7FE,  // b .
        0x0000, lowHalf(kPort1), highHalf(kPort1),
    };
    const auto stopCycle = [&](bool idleSkip, Picos at) {
        Board::Options o;
        o.idleSkip = idleSkip;
        o.quietUnmodelled = true;
        Board board(o);
        const std::uint32_t vectors[2] = {0x20008000, kMain | 1};
        EXPECT_TRUE(board.writeMemory(0, vectors, sizeof vectors));
        EXPECT_TRUE(board.writeMemory(kMain, spin, sizeof spin));
        EXPECT_TRUE(board.cpu().reset());
        bool seen = false;
        board.clock().at(
            at, [&seen] { seen = true; }, Clock::Effect::offChip);
        EXPECT_EQ(board.runUntil(10 * kMs, [&seen] { return seen; }), Cpu::Stop::Condition);
        return std::pair{board.clock().cycles(), board.cpu().stats().eventsAhead};
    };
    // 3 MHz: a cycle is 333,333 ps, an iteration three cycles; a third of a
    // cycle apart, over two iterations.
    std::uint64_t ahead = 0;
    for (unsigned k = 0; k < 18; ++k) {
        const Picos at = 1 * kMs + k * 111'111;
        const auto skip = stopCycle(true, at);
        EXPECT_EQ(skip.first, stopCycle(false, at).first) << "event at " << at << " ps";
        ahead += skip.second;
    }
    EXPECT_GT(ahead, 0u) << "the event never ran ahead";
}

}  // namespace
}  // namespace emu::test
