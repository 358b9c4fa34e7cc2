// Timer32: counting through the prescaler, halting, wrapping, the zero interrupt.
#include <gtest/gtest.h>

#include "fakes.h"
#include "peripherals/timer32.h"

namespace emu::test {
namespace {

constexpr std::uint32_t kEnable = 0x80, kSize32 = 0x02, kDiv256 = 0x08, kDiv16 = 0x04,
                        kPeriodic = 0x40, kIe = 0x20;

struct Bench {
    Clock clock{30e6};
    FakeLines lines;
    FakeReporter reporter;
    Timer32 timer{clock, IrqLines(lines, chip::kTimer32), reporter};
};

TEST(Timer32Model, CountsDownAtMclkOver256AndHoldsWhenHalted) {
    Bench b;
    b.timer.write(Timer32::kControl, 4, kSize32 | kDiv256);  // the instrument's set-up, not started
    b.timer.write(Timer32::kLoad, 4, 0xFFFFFFFF);
    b.timer.write(Timer32::kControl, 4, kSize32 | kDiv256 | kEnable);
    EXPECT_TRUE(b.timer.readIsTimeVarying(Timer32::kValue));
    b.clock.advanceCycles(256 * 110 + 255);
    EXPECT_EQ(b.timer.read(Timer32::kValue, 4), 0xFFFFFFFFu - 110);
    b.clock.advanceCycles(1);
    EXPECT_EQ(b.timer.value(0), 0xFFFFFFFFu - 111);
    b.timer.write(Timer32::kControl, 4, kSize32 | kDiv256);  // halt
    EXPECT_FALSE(b.timer.readIsTimeVarying(Timer32::kValue));
    b.clock.advanceCycles(256 * 1000);
    EXPECT_EQ(b.timer.read(Timer32::kValue, 4), 0xFFFFFFFFu - 111);
    EXPECT_EQ(b.timer.ticksSinceLoad(0), 111u);
    // Reloading and restarting starts the count again.
    b.timer.write(Timer32::kLoad, 4, 0xFFFFFFFF);
    b.timer.write(Timer32::kControl, 4, kSize32 | kDiv256 | kEnable);
    b.clock.advanceCycles(256 * 5);
    EXPECT_EQ(b.timer.value(0), 0xFFFFFFFFu - 5);
}

TEST(Timer32Model, WrapsAsItsModeSays) {
    struct Case {
        const char* what;
        std::uint32_t control;
        std::uint64_t cycles;
        std::uint32_t expect;
    };
    for (const Case c : {
             Case{"free-running 32-bit wraps to the maximum", kSize32, 6, 0xFFFFFFFF},
             Case{"free-running 16-bit wraps to 0xFFFF", 0, 6, 0xFFFF},
             Case{"periodic reloads", kSize32 | kPeriodic, 7, 4},
             Case{"one-shot stops at zero", kSize32 | 0x01, 100, 0},
             Case{"divide by 16", kSize32 | kDiv16, 16 * 3, 2},
         }) {
        Bench b;
        b.timer.write(Timer32::kControl, 4, c.control);
        b.timer.write(Timer32::kLoad, 4, 5);
        b.timer.write(Timer32::kControl, 4, c.control | kEnable);
        b.clock.advanceCycles(c.cycles);
        EXPECT_EQ(b.timer.value(0), c.expect) << c.what;
    }
}

TEST(Timer32Model, ZeroSetsRawFlagAndRaisesLineOnlyWhenEnabled) {
    Bench b;
    b.timer.write(Timer32::kLoad, 4, 10);
    b.timer.write(Timer32::kControl, 4, kSize32 | kIe | kEnable);
    runUntil(b.clock, b.clock.now() + 11 * 1'000'000 / 30);
    EXPECT_EQ(b.timer.read(Timer32::kRis, 4), 1u);
    EXPECT_TRUE(b.lines.high(chip::kTimer32.line(0)));
    EXPECT_TRUE(b.lines.high(chip::kTimer32.line(2)));
    b.timer.write(Timer32::kIntClr, 4, 0);
    EXPECT_FALSE(b.lines.high(chip::kTimer32.line(0)));
    // The second timer is independent.
    EXPECT_EQ(b.timer.read(0x20 + Timer32::kValue, 4), 0xFFFFFFFFu);
}

// Runs the clock's events up to MCLK cycle `c`.
void runToCycle(Bench& b, std::uint64_t c) {
    runUntil(b.clock, b.clock.timeAtCycle(c));
}

// Reaching zero: the count passes through zero (RIS set there, and the
// interrupt line with IE), then reloads LOAD (periodic: a period of LOAD + 1
// ticks), wraps to the maximum (free-running) or stays at zero (one-shot, which
// never raises the flag again until reloaded).
TEST(Timer32Model, ReachingZeroInEachMode) {
    struct Case {
        const char* what;
        std::uint32_t control;
        std::uint32_t afterZero;  // the count one tick after zero
        bool again;               // zero reached again LOAD + 1 ticks later
    };
    for (const Case c : {Case{"periodic", kSize32 | kPeriodic, 5, true},
                         Case{"periodic, 16-bit", kPeriodic, 5, true},
                         Case{"free-running", kSize32, 0xFFFFFFFF, false},
                         Case{"one-shot", kSize32 | 0x01, 0, false},
                         Case{"one-shot over periodic", kSize32 | kPeriodic | 0x01, 0, false}}) {
        for (const std::uint32_t prescale : {0u, kDiv16}) {
            SCOPED_TRACE(std::string(c.what) + (prescale ? " /16" : " /1"));
            Bench b;
            const unsigned div = prescale ? 16 : 1;
            b.timer.write(Timer32::kLoad, 4, 5);
            b.timer.write(Timer32::kControl, 4, c.control | prescale | kIe | kEnable);
            const std::uint64_t t0 = b.clock.cycles();
            runToCycle(b, t0 + 5 * div - 1);
            EXPECT_EQ(b.timer.read(Timer32::kValue, 4), 1u);
            EXPECT_EQ(b.timer.read(Timer32::kRis, 4), 0u);
            EXPECT_FALSE(b.lines.high(chip::kTimer32.line(0)));
            runToCycle(b, t0 + 5 * div);
            EXPECT_EQ(b.timer.read(Timer32::kValue, 4), 0u);
            EXPECT_TRUE(b.lines.high(chip::kTimer32.line(0))) << "the line rises at zero";
            EXPECT_EQ(b.timer.read(Timer32::kRis, 4), 1u);
            b.timer.write(Timer32::kIntClr, 4, 0);
            EXPECT_FALSE(b.lines.high(chip::kTimer32.line(0)));
            runToCycle(b, t0 + 6 * div);
            EXPECT_EQ(b.timer.read(Timer32::kValue, 4),
                      c.afterZero & (c.control & kSize32 ? ~0u : 0xFFFFu));
            runToCycle(b, t0 + 11 * div);
            EXPECT_EQ(b.lines.high(chip::kTimer32.line(0)), c.again);
            EXPECT_EQ(b.timer.read(Timer32::kRis, 4), c.again ? 1u : 0u);
            EXPECT_EQ(b.timer.readIsTimeVarying(Timer32::kValue), !(c.control & 0x01));
            if (c.again) {
                EXPECT_EQ(b.timer.read(Timer32::kValue, 4), 0u);
                b.timer.write(Timer32::kIntClr, 4, 0);
                runToCycle(b, t0 + 17 * div);  // and the period after that
                EXPECT_TRUE(b.lines.high(chip::kTimer32.line(0)));
            }
        }
    }
    // A one-shot timer reloaded counts again and reaches zero again.
    Bench b;
    b.timer.write(Timer32::kLoad, 4, 3);
    b.timer.write(Timer32::kControl, 4, kSize32 | 0x01 | kIe | kEnable);
    runToCycle(b, b.clock.cycles() + 10);
    b.timer.write(Timer32::kIntClr, 4, 0);
    b.timer.write(Timer32::kLoad, 4, 3);
    const std::uint64_t t1 = b.clock.cycles();
    runToCycle(b, t1 + 2);
    EXPECT_EQ(b.timer.read(Timer32::kValue, 4), 1u);
    runToCycle(b, t1 + 3);
    EXPECT_TRUE(b.lines.high(chip::kTimer32.line(0)));
}

// A CONTROL write that keeps the timer running with the same prescaler (IE or
// the mode changed) leaves the prescaler's phase alone: the next tick comes
// when it would have come.
TEST(Timer32Model, ControlWriteWhileRunningKeepsThePrescalerPhase) {
    for (const std::uint32_t change : {kIe, kPeriodic, kSize32 | kIe}) {
        Bench b;
        b.timer.write(Timer32::kLoad, 4, 1000);
        b.timer.write(Timer32::kControl, 4, kSize32 | kDiv16 | kEnable);
        const std::uint64_t t0 = b.clock.cycles();
        b.clock.advanceCycles(16 * 3 + 9);  // mid-tick
        b.timer.write(Timer32::kControl, 4, (kSize32 | kDiv16 | kEnable) ^ (change & ~kSize32));
        EXPECT_EQ(b.timer.read(Timer32::kValue, 4), 997u);
        b.clock.advanceCycles(6);  // one cycle before the fourth tick
        EXPECT_EQ(b.timer.read(Timer32::kValue, 4), 997u) << "change 0x" << std::hex << change;
        b.clock.advanceCycles(1);
        EXPECT_EQ(b.timer.read(Timer32::kValue, 4), 996u) << "change 0x" << std::hex << change;
        EXPECT_EQ(b.clock.cycles() - t0, 16u * 4);
        EXPECT_EQ(b.timer.ticksSinceLoad(0), 4u);
    }
}

}  // namespace
}  // namespace emu::test
