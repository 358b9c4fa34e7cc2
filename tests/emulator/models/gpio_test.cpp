// Digital I/O: pull-up input, edge flags kept while the interrupt is off,
// the port line, the vector register, and pin-change listeners.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fakes.h"
#include "peripherals/gpio.h"

namespace emu::test {
namespace {

// Port 1's registers (port 2's are the next byte of each).
constexpr std::uint32_t kIn = Gpio::kIn, kOut = Gpio::kOut, kDir = Gpio::kDir, kRen = Gpio::kRen,
                        kIes = Gpio::kIes, kIe = Gpio::kIe, kIfg = Gpio::kIfg, kIv1 = Gpio::kIvOdd;

struct Bench {
    Clock clock;
    FakeLines lines;
    FakeReporter reporter;
    Gpio gpio{clock, IrqLines(lines, chip::kPorts), reporter};

    // The button's set-up: P1.1 input with pull-up, flag cleared, interrupt enabled.
    void buttonPin(bool enableInterrupt) {
        gpio.write(kRen, 1, 0x02);
        gpio.write(kOut, 1, 0x02);
        gpio.write(kIfg, 1, 0x00);
        if (enableInterrupt) {
            gpio.write(kIe, 1, 0x02);
        }
    }
};

TEST(GpioModel, PulledUpInputReadsHighAndLowWhilePressed) {
    Bench b;
    EXPECT_EQ(b.gpio.read(kIn, 1) & 0x02, 0u) << "floating reads 0";
    b.buttonPin(false);
    EXPECT_EQ(b.gpio.read(kIn, 1) & 0x02, 0x02u);
    b.gpio.setInput(1, 1, false);
    EXPECT_EQ(b.gpio.read(kIn, 1) & 0x02, 0u);
    b.gpio.releaseInput(1, 1);
    EXPECT_EQ(b.gpio.read(kIn, 1) & 0x02, 0x02u);
}

TEST(GpioModel, PressFlagIsKeptWhileInterruptIsOffAndRaisesLineOnceEnabled) {
    Bench b;
    b.buttonPin(false);
    b.gpio.setInput(1, 1, false);
    b.gpio.releaseInput(1, 1);
    EXPECT_EQ(b.gpio.read(kIfg, 1), 0x02u) << "falling edge flagged with IE off";
    EXPECT_FALSE(b.lines.high(chip::kPorts.line(0)));
    b.gpio.write(kIe, 1, 0x02);
    EXPECT_TRUE(b.lines.high(chip::kPorts.line(0)));
    // Bounces set the same flag again; clearing it drops the line.
    b.gpio.setInput(1, 1, false);
    b.gpio.releaseInput(1, 1);
    b.gpio.setInput(1, 1, false);
    b.gpio.write(kIfg, 1, 0x00);
    EXPECT_FALSE(b.lines.high(chip::kPorts.line(0)));
    EXPECT_EQ(b.gpio.read(kIfg, 1), 0u);
}

TEST(GpioModel, EdgeSelectChoosesRisingOrFalling) {
    Bench b;
    b.buttonPin(true);
    b.gpio.write(kIes, 1, 0x00);  // rising, on a pin already high: counts as seen
    EXPECT_EQ(b.gpio.read(kIfg, 1), 0x02u);
    b.gpio.write(kIfg, 1, 0x00);
    b.gpio.setInput(1, 1, false);
    EXPECT_EQ(b.gpio.read(kIfg, 1), 0u);
    b.gpio.releaseInput(1, 1);
    EXPECT_EQ(b.gpio.read(kIfg, 1), 0x02u);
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
    Gpio gpio(clock, IrqLines(lines, chip::kPorts), reporter, powerUp);
    EXPECT_EQ(gpio.edgeSelect(1), 0x00);
    gpio.write(kRen, 1, 0x02);
    gpio.write(kOut, 1, 0x02);
    gpio.write(kIfg, 1, 0x00);
    runUntil(clock, 49 * kUs);
    EXPECT_EQ(gpio.read(kIn, 1) & 0x02, 0u);
    EXPECT_EQ(gpio.read(kIfg, 1), 0u);
    runUntil(clock, 51 * kUs);
    EXPECT_EQ(gpio.read(kIn, 1) & 0x02, 0x02u);
    EXPECT_EQ(gpio.read(kIfg, 1), 0x02u) << "the rising edge lands at the end of the rise";
    gpio.write(kIfg, 1, 0x00);
    gpio.setInput(1, 1, false);
    gpio.releaseInput(1, 1);
    runUntil(clock, 100 * kUs);
    EXPECT_EQ(gpio.read(kIn, 1) & 0x02, 0u) << "recharging after the release";
    // Pressing again before the rise ends starts the charge afresh.
    gpio.setInput(1, 1, false);
    gpio.releaseInput(1, 1);
    runUntil(clock, 140 * kUs);
    EXPECT_EQ(gpio.read(kIfg, 1), 0u);
    runUntil(clock, 151 * kUs);
    EXPECT_EQ(gpio.read(kIfg, 1), 0x02u);
}

// Selecting the edge a pin has already made sets its flag; the other way round not.
TEST(GpioModel, EdgeSelectWriteFlagsAnEdgeThePinAlreadyMade) {
    Bench b;
    b.gpio.write(kIes, 1, 0x00);
    b.gpio.write(kIes, 1, 0x02);  // falling, pin low (floating)
    EXPECT_EQ(b.gpio.read(kIfg, 1), 0x02u);
    b.buttonPin(false);           // high now; the flag cleared
    b.gpio.write(kIes, 1, 0x02);  // unchanged
    b.gpio.write(kIes, 1, 0x00);  // rising, pin high
    EXPECT_EQ(b.gpio.read(kIfg, 1), 0x02u);
    b.gpio.write(kIfg, 1, 0x00);
    b.gpio.write(kIes, 1, 0x02);  // falling, pin high: nothing
    EXPECT_EQ(b.gpio.read(kIfg, 1), 0u);
}

TEST(GpioModel, VectorReadClearsLowestPendingEnabledPin) {
    Bench b;
    b.gpio.write(kIe, 1, 0x22);
    b.gpio.write(kIfg, 1, 0x23);
    EXPECT_EQ(b.gpio.peek(kIv1, 2), 4u) << "a peek shows the vector";
    EXPECT_EQ(b.gpio.peek(kIv1 - 2, 4), 0x00040000u) << "SEL1 and the vector in one word";
    EXPECT_EQ(b.gpio.read(kIfg, 1), 0x23u) << "and clears nothing";
    for (const auto& [offset, size] : {std::pair{kIv1, 2u}, {kIv1 + 1, 1u}, {kIv1 - 2, 4u}}) {
        EXPECT_FALSE(b.gpio.readIsPure(offset, size)) << std::hex << offset << " size " << size;
    }
    EXPECT_TRUE(b.gpio.readIsPure(kIn, 2));
    EXPECT_TRUE(b.gpio.readIsPure(kIfg, 2));
    EXPECT_EQ(b.gpio.read(kIv1, 2), 4u);   // pin 1 (pin 0 is not enabled)
    EXPECT_EQ(b.gpio.read(kIv1, 2), 12u);  // pin 5
    EXPECT_EQ(b.gpio.read(kIv1, 2), 0u);
    EXPECT_EQ(b.gpio.read(kIfg, 1), 0x01u);
}

TEST(GpioModel, OutputPinChangesReachListenersAndPairedAccessWorks) {
    Bench b;
    std::vector<std::pair<unsigned, bool>> seen;
    b.gpio.addPinListener([&](unsigned port, unsigned pin, bool level, Picos) {
        seen.push_back({port * 10 + pin, level});
    });
    // Port 2 is the high byte of the 16-bit PA registers.
    b.gpio.write(kDir, 2, 0x0200);
    EXPECT_EQ(b.gpio.dir(2), 0x02);
    b.gpio.write(kOut + 1, 1, 0x02);  // LED on
    b.gpio.write(kOut + 1, 1, 0x00);  // LED off
    EXPECT_EQ(seen, (std::vector<std::pair<unsigned, bool>>{{21, true}, {21, false}}));
    EXPECT_TRUE(b.reporter.models.empty());
}

TEST(GpioModel, WritesNoPortTakesAreNotedByPlaceAndReadOnlyOnesIgnored) {
    struct Note {
        std::string model;
        std::uint32_t address, value;
        bool operator==(const Note&) const = default;
    };
    struct Notes : UnmodelledReporter {
        std::vector<Note> seen;
        void unmodelledWrite(const std::string& m, std::uint32_t a, std::uint32_t v) override {
            seen.push_back({m, a, v});
        }
    };
    constexpr std::uint32_t kPort7 = 0x60;  // PD: ports 7 and 8
    struct Case {
        const char* what;
        std::uint32_t offset;
        unsigned size;
        std::uint32_t value;
        std::vector<Note> notes;
    };
    const Case cases[] = {
        {"port J, a byte at a time",
         0xA0,
         2,
         0x1234u,
         {{"DIO (port J or beyond)", 0xA0, 0x34}, {"DIO (port J or beyond)", 0xA1, 0x12}}},
        {"the last vector and port J",
         0x9E,
         4,
         0x0201FFFFu,
         {{"DIO (port J or beyond)", 0xA0, 0x01}, {"DIO (port J or beyond)", 0xA1, 0x02}}},
        {"IE of port 7", kPort7 + kIe, 1, 0x01, {{"DIO (pin interrupts of port 7)", 0x7A, 0x01}}},
        {"IES and IFG of port 8",
         kPort7 + kIes + 1,
         1,
         0x00,
         {{"DIO (pin interrupts of port 8)", 0x79, 0x00}}},
        {"a pair's gap", 0x10, 1, 0x05, {{"DIO", 0x10, 0x05}}},
        {"IN: read-only", kIn, 2, 0xFFFFu, {}},
        {"the vector of port 2", 0x1E, 2, 0x1234u, {}},
    };
    for (const Case& c : cases) {
        Clock clock;
        FakeLines lines;
        Notes notes;
        Gpio gpio{clock, IrqLines(lines, chip::kPorts), UnmodelledNote(notes)};
        gpio.write(c.offset, c.size, c.value);
        EXPECT_EQ(notes.seen, c.notes) << c.what;
        for (unsigned port = 7; port <= Gpio::kPorts; ++port) {
            EXPECT_EQ(gpio.edgeSelect(port), 0xFF) << c.what;
            EXPECT_EQ(gpio.interruptEnables(port), 0) << c.what;
            EXPECT_EQ(gpio.interruptFlags(port), 0) << c.what;
        }
        EXPECT_EQ(gpio.read(kIn, 2), 0u) << c.what;
        EXPECT_EQ(gpio.interruptFlags(1) | gpio.interruptFlags(2), 0) << c.what;
    }
}

}  // namespace
}  // namespace emu::test
