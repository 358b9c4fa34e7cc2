// Digital I/O: pull-up input, edge flags kept while the interrupt is off,
// the port line, the vector register, and pin-change listeners.
#include <gtest/gtest.h>

#include <vector>

#include "fakes.h"
#include "peripherals/gpio.h"

namespace emu::test {
namespace {

struct Bench {
    Clock clock;
    FakeLines lines;
    FakeReporter reporter;
    Gpio gpio{clock, IrqLines(lines, chip::kPorts.interrupt), reporter};

    // The button's set-up: P1.1 input with pull-up, flag cleared, interrupt enabled.
    void buttonPin(bool enableInterrupt) {
        gpio.write(Gpio::kRen, 1, 0x02);
        gpio.write(Gpio::kOut, 1, 0x02);
        gpio.write(Gpio::kIfg, 1, 0x00);
        if (enableInterrupt) {
            gpio.write(Gpio::kIe, 1, 0x02);
        }
    }
};

TEST(GpioModel, PulledUpInputReadsHighAndLowWhilePressed) {
    Bench b;
    EXPECT_EQ(b.gpio.read(Gpio::kIn, 1) & 0x02, 0u) << "floating reads 0";
    b.buttonPin(false);
    EXPECT_EQ(b.gpio.read(Gpio::kIn, 1) & 0x02, 0x02u);
    b.gpio.setInput(1, 1, false);
    EXPECT_EQ(b.gpio.read(Gpio::kIn, 1) & 0x02, 0u);
    b.gpio.releaseInput(1, 1);
    EXPECT_EQ(b.gpio.read(Gpio::kIn, 1) & 0x02, 0x02u);
}

TEST(GpioModel, PressFlagIsKeptWhileInterruptIsOffAndRaisesLineOnceEnabled) {
    Bench b;
    b.buttonPin(false);
    b.gpio.setInput(1, 1, false);
    b.gpio.releaseInput(1, 1);
    EXPECT_EQ(b.gpio.read(Gpio::kIfg, 1), 0x02u) << "falling edge flagged with IE off";
    EXPECT_FALSE(b.lines.high(chip::kPorts.line(0)));
    b.gpio.write(Gpio::kIe, 1, 0x02);
    EXPECT_TRUE(b.lines.high(chip::kPorts.line(0)));
    // Bounces set the same flag again; clearing it drops the line.
    b.gpio.setInput(1, 1, false);
    b.gpio.releaseInput(1, 1);
    b.gpio.setInput(1, 1, false);
    b.gpio.write(Gpio::kIfg, 1, 0x00);
    EXPECT_FALSE(b.lines.high(chip::kPorts.line(0)));
    EXPECT_EQ(b.gpio.read(Gpio::kIfg, 1), 0u);
}

TEST(GpioModel, EdgeSelectChoosesRisingOrFalling) {
    Bench b;
    b.buttonPin(true);
    b.gpio.write(Gpio::kIes, 1, 0x00);  // rising, on a pin already high: counts as seen
    EXPECT_EQ(b.gpio.read(Gpio::kIfg, 1), 0x02u);
    b.gpio.write(Gpio::kIfg, 1, 0x00);
    b.gpio.setInput(1, 1, false);
    EXPECT_EQ(b.gpio.read(Gpio::kIfg, 1), 0u);
    b.gpio.releaseInput(1, 1);
    EXPECT_EQ(b.gpio.read(Gpio::kIfg, 1), 0x02u);
}

// A pull-up charges an undriven pin over the rise time: the pin reads low and
// no rising edge lands until then, also after a release of the button.
TEST(GpioModel, PullUpRisesAfterItsRiseTime) {
    constexpr Picos kUs = kPicosPerSecond / 1'000'000;
    Clock clock;
    FakeLines lines;
    FakeReporter reporter;
    Gpio::PowerUp powerUp;
    powerUp.ies[0] = 0x00;  // rising
    powerUp.pullupRise = 50 * kUs;
    Gpio gpio(clock, IrqLines(lines, chip::kPorts.interrupt), reporter, powerUp);
    EXPECT_EQ(gpio.edgeSelect(1), 0x00);
    gpio.write(Gpio::kRen, 1, 0x02);
    gpio.write(Gpio::kOut, 1, 0x02);
    gpio.write(Gpio::kIfg, 1, 0x00);
    runUntil(clock, 49 * kUs);
    EXPECT_EQ(gpio.read(Gpio::kIn, 1) & 0x02, 0u);
    EXPECT_EQ(gpio.read(Gpio::kIfg, 1), 0u);
    runUntil(clock, 51 * kUs);
    EXPECT_EQ(gpio.read(Gpio::kIn, 1) & 0x02, 0x02u);
    EXPECT_EQ(gpio.read(Gpio::kIfg, 1), 0x02u) << "the rising edge lands at the end of the rise";
    gpio.write(Gpio::kIfg, 1, 0x00);
    gpio.setInput(1, 1, false);
    gpio.releaseInput(1, 1);
    runUntil(clock, 100 * kUs);
    EXPECT_EQ(gpio.read(Gpio::kIn, 1) & 0x02, 0u) << "recharging after the release";
    // Pressing again before the rise ends starts the charge afresh.
    gpio.setInput(1, 1, false);
    gpio.releaseInput(1, 1);
    runUntil(clock, 140 * kUs);
    EXPECT_EQ(gpio.read(Gpio::kIfg, 1), 0u);
    runUntil(clock, 151 * kUs);
    EXPECT_EQ(gpio.read(Gpio::kIfg, 1), 0x02u);
}

// Selecting the edge a pin has already made sets its flag; the other way round not.
TEST(GpioModel, EdgeSelectWriteFlagsAnEdgeThePinAlreadyMade) {
    Bench b;
    b.gpio.write(Gpio::kIes, 1, 0x00);
    b.gpio.write(Gpio::kIes, 1, 0x02);  // falling, pin low (floating)
    EXPECT_EQ(b.gpio.read(Gpio::kIfg, 1), 0x02u);
    b.buttonPin(false);                 // high now; the flag cleared
    b.gpio.write(Gpio::kIes, 1, 0x02);  // unchanged
    b.gpio.write(Gpio::kIes, 1, 0x00);  // rising, pin high
    EXPECT_EQ(b.gpio.read(Gpio::kIfg, 1), 0x02u);
    b.gpio.write(Gpio::kIfg, 1, 0x00);
    b.gpio.write(Gpio::kIes, 1, 0x02);  // falling, pin high: nothing
    EXPECT_EQ(b.gpio.read(Gpio::kIfg, 1), 0u);
}

TEST(GpioModel, VectorReadClearsLowestPendingEnabledPin) {
    Bench b;
    b.gpio.write(Gpio::kIe, 1, 0x22);
    b.gpio.write(Gpio::kIfg, 1, 0x23);
    EXPECT_EQ(b.gpio.read(Gpio::kIvOdd, 2), 4u);   // pin 1 (pin 0 is not enabled)
    EXPECT_EQ(b.gpio.read(Gpio::kIvOdd, 2), 12u);  // pin 5
    EXPECT_EQ(b.gpio.read(Gpio::kIvOdd, 2), 0u);
    EXPECT_EQ(b.gpio.read(Gpio::kIfg, 1), 0x01u);
}

TEST(GpioModel, OutputPinChangesReachListenersAndPairedAccessWorks) {
    Bench b;
    std::vector<std::pair<unsigned, bool>> seen;
    b.gpio.addPinListener([&](unsigned port, unsigned pin, bool level, Picos) {
        seen.push_back({port * 10 + pin, level});
    });
    // Port 2 is the high byte of the 16-bit PA registers.
    b.gpio.write(Gpio::kDir, 2, 0x0200);
    EXPECT_EQ(b.gpio.dir(2), 0x02);
    b.gpio.write(Gpio::kOut + 1, 1, 0x02);  // LED on
    b.gpio.write(Gpio::kOut + 1, 1, 0x00);  // LED off
    EXPECT_EQ(seen, (std::vector<std::pair<unsigned, bool>>{{21, true}, {21, false}}));
    EXPECT_TRUE(b.reporter.models.empty());
}

}  // namespace
}  // namespace emu::test
