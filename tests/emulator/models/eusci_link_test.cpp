// eUSCI_A against the far end's port: bit timing from the registers, framing
// errors at a wrong rate, the transmit handshake, receive, overrun and IV.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "uart_bench.h"

namespace emu::test {
namespace {

// Every character the far end received.
struct Bench : UartBench {
    std::vector<FarEndPort::Received> got;

    Bench() {
        far.addReceiveListener([this](const FarEndPort::Received& r) { got.push_back(r); });
    }
};

TEST(EusciLink, CorrectSettingsGive24000BitsPerSecondAndCleanBytes) {
    Bench b;
    b.configure();
    EXPECT_NEAR(b.uart.bitSeconds(), 1250.0 / 30e6, 1e-12);
    const Picos start = b.clock.now();
    b.uart.write(EusciA::kTxbuf, 2, 0x55);
    runUntil(b.clock, start + us(1000));
    ASSERT_EQ(b.got.size(), 1u);
    EXPECT_EQ(b.got[0].byte, 0x55);
    EXPECT_FALSE(b.got[0].framingError);
    // Delivered at the end of the stop bit: ten bit times after the start edge.
    EXPECT_NEAR(static_cast<double>(b.got[0].time - start), 10 * 1e12 / 24000.0, 2.0);
}

// What the processor can see of a byte arriving: UCBUSY from the start edge on
// (an event of its own, so a waiting loop notices it), nothing at the sample
// points, and the delivery, which alone may interrupt.
TEST(EusciLink, OnlyTheDeliveryOfAReceivedByteMayInterrupt) {
    Bench b;
    b.configure();
    const Picos start = b.clock.now();
    b.far.send(0x31);
    EXPECT_EQ(b.clock.nextVisibleEventTime(), start) << "UCBUSY rises at the start edge";
    runUntil(b.clock, start + 1);
    EXPECT_TRUE(b.uart.statw() & 1u);
    EXPECT_FALSE(b.clock.nextInterruptingEventTime()) << "the sample points never interrupt";
    const Picos delivery = start + static_cast<Picos>(10 * 1e12 / 24000.0);
    runUntil(b.clock, delivery - us(1));
    EXPECT_FALSE(b.lines.high(chip::kUart.interrupt));
    const auto next = b.clock.nextInterruptingEventTime();
    ASSERT_TRUE(next);
    EXPECT_NEAR(static_cast<double>(*next), static_cast<double>(delivery), 2.0);
    EXPECT_EQ(b.clock.nextVisibleEventTime(), next) << "nothing visible before the delivery";
    runUntil(b.clock, *next);
    EXPECT_TRUE(b.lines.high(chip::kUart.interrupt));
    EXPECT_EQ(b.uart.read(EusciA::kRxbuf, 2), 0x31u);
}

// The second modulation stage: a 1 in UCBRS makes that bit one BRCLK longer,
// bit 7 for the start bit, then downwards, and again from bit 7 after eight
// bits. The published UCBRS value for a fraction of the divisor keeps every
// bit edge of the frame within 0.72 BRCLK of its place in that order only (the
// other order puts them up to 1.7 away).
TEST(EusciLink, UcbrsModulatesFromItsTopBitAtTheStartBit) {
    Bench b;
    b.configure(100, 0x8000);  // no oversampling: 100 clocks a bit
    const double clockPs = 1e12 / 30e6;
    auto lengths = [&] {
        std::vector<long> clocks;
        Picos last = 0;
        for (Picos end : b.uart.frameTiming().bitEnds) {
            clocks.push_back(std::lround(static_cast<double>(end - last) / clockPs));
            last = end;
        }
        return clocks;
    };
    EXPECT_EQ(lengths(), (std::vector<long>{101, 100, 100, 100, 100, 100, 100, 100, 101, 100}));
    b.uart.write(EusciA::kMctlw, 2, 0x0100);
    EXPECT_EQ(lengths(), (std::vector<long>{100, 100, 100, 100, 100, 100, 100, 101, 100, 100}));
    b.uart.write(EusciA::kMctlw, 2, 0x4000);
    EXPECT_EQ(lengths(), (std::vector<long>{100, 101, 100, 100, 100, 100, 100, 100, 100, 101}));

    struct Published {
        double fraction;
        std::uint16_t ucbrs;
    };
    for (const Published p :
         {Published{0.0529, 0x01}, Published{0.1430, 0x20}, Published{0.1670, 0x11},
          Published{0.4286, 0x53}, Published{0.6667, 0xD6}, Published{0.9288, 0xFE}}) {
        b.uart.write(EusciA::kMctlw, 2, static_cast<std::uint16_t>(p.ucbrs << 8));
        const auto ends = b.uart.frameTiming().bitEnds;
        double worst = 0.0;
        for (std::size_t k = 0; k < ends.size(); ++k) {
            const double ideal = static_cast<double>(k + 1) * (100.0 + p.fraction);
            worst = std::max(worst, std::abs(static_cast<double>(ends[k]) / clockPs - ideal));
        }
        EXPECT_LT(worst, 0.75) << "UCBRS 0x" << std::hex << p.ucbrs;
    }
}

TEST(EusciLink, WrongClockOrDivisorGarblesTheLink) {
    struct Case {
        const char* what;
        double smclk;
        std::uint16_t brw;
    };
    for (const Case c : {Case{"DCO left at 3 MHz", 3e6, 78}, Case{"9600 divisor", 30e6, 195},
                         Case{"double rate", 60e6, 78}}) {
        Bench b;
        b.clocks.smclk = c.smclk;
        b.configure(c.brw);
        const std::vector<std::uint8_t> sent = {'1', ';', '0', '.', '5', '\r', '\n'};
        for (std::uint8_t byte : sent) {
            b.uart.write(EusciA::kTxbuf, 2, byte);
            runUntil(b.clock, b.clock.now() + us(5000));
        }
        runUntil(b.clock, b.clock.now() + us(20000));
        bool intact = b.got.size() == sent.size();
        for (std::size_t i = 0; intact && i < sent.size(); ++i) {
            intact = b.got[i].byte == sent[i] && !b.got[i].framingError;
        }
        EXPECT_FALSE(intact) << c.what;
    }
}

// Where the documentation leaves the module's timing open: a byte written to an
// idle module waits a bit for the bit clock, with TXIFG clear and UCBUSY per the
// corner; a received byte is readable from the middle of its stop bit.
TEST(EusciLink, OpenTimingCorners) {
    for (const bool busyFromStartBit : {false, true}) {
        Bench b;
        b.uart.setTiming({true, busyFromStartBit, false});
        b.configure();
        const Picos start = b.clock.now(), bit = us(1) * 1250 / 30;
        b.uart.write(EusciA::kTxbuf, 2, 0x55);
        runUntil(b.clock, start + bit - us(1));
        EXPECT_EQ(b.uart.read(EusciA::kIfg, 2) & 0x2, 0u) << "TXBUF still holds the byte";
        EXPECT_EQ(b.uart.statw() & 1u, busyFromStartBit ? 0u : 1u);
        EXPECT_TRUE(b.link.tx.level()) << "no start bit yet";
        runUntil(b.clock, start + bit + us(1));
        EXPECT_EQ(b.uart.read(EusciA::kIfg, 2) & 0x2, 0x2u);
        EXPECT_EQ(b.uart.statw() & 1u, 1u);
        EXPECT_FALSE(b.link.tx.level());
        runUntil(b.clock, start + us(1000));
        ASSERT_EQ(b.got.size(), 1u);
        EXPECT_NEAR(static_cast<double>(b.got[0].time - start), 11 * 1e12 / 24000.0, 2.0);
    }
    Bench b;
    b.uart.setTiming({false, false, true});
    b.configure();
    const Picos start = b.clock.now();
    b.far.send('7');
    runUntil(b.clock, start + us(10 * 1000 / 24 - 21));  // 9.5 bits: the stop bit's middle
    EXPECT_EQ(b.uart.read(EusciA::kIfg, 2) & 0x1, 0u);
    runUntil(b.clock, start + us(10 * 1000 / 24 - 19));
    EXPECT_EQ(b.uart.read(EusciA::kIfg, 2) & 0x1, 0x1u);
    EXPECT_EQ(b.uart.read(EusciA::kRxbuf, 2), static_cast<std::uint32_t>('7'));
}

TEST(EusciLink, TransmitHandshakeBusyAndComplete) {
    Bench b;
    b.configure();
    auto ifg = [&] { return b.uart.read(EusciA::kIfg, 2); };
    EXPECT_EQ(ifg() & 0x2, 0x2u);  // TXBUF empty after reset
    b.uart.write(EusciA::kTxbuf, 2, 'A');
    EXPECT_EQ(ifg() & 0x2, 0x2u) << "the first byte moves to the shift register at once";
    EXPECT_EQ(b.uart.read(EusciA::kStatw, 2) & 0x1, 0x1u);
    b.uart.write(EusciA::kTxbuf, 2, 'B');
    EXPECT_EQ(ifg() & 0x2, 0x0u) << "the second waits in TXBUF";
    runUntil(b.clock, b.clock.now() + us(420));  // just past one character
    EXPECT_EQ(ifg() & 0x2, 0x2u);
    EXPECT_EQ(ifg() & 0x8, 0x0u);
    runUntil(b.clock, b.clock.now() + us(500));
    EXPECT_EQ(ifg() & 0x8, 0x8u) << "transmit complete";
    EXPECT_EQ(b.uart.read(EusciA::kStatw, 2) & 0x1, 0x0u);
    ASSERT_EQ(b.got.size(), 2u);
    EXPECT_EQ(b.got[0].byte, 'A');
    EXPECT_EQ(b.got[1].byte, 'B');
}

TEST(EusciLink, NothingMovesWhileHeldInReset) {
    Bench b;
    b.uart.write(EusciA::kBrw, 2, 78);
    b.uart.write(EusciA::kMctlw, 2, 0x21);
    b.uart.write(EusciA::kTxbuf, 2, 'X');
    b.far.send('Y');
    runUntil(b.clock, us(2000));
    EXPECT_TRUE(b.got.empty());
    EXPECT_EQ(b.uart.ifg() & 0x1, 0u);
    EXPECT_FALSE(b.link.tx.lastChange() != 0);
}

TEST(EusciLink, ReceiveRaisesLineAtEndOfFrameAndReadClears) {
    Bench b;
    b.configure();
    b.far.send('B');
    runUntil(b.clock, us(10 * 1e6 / 24000.0 - 5));
    EXPECT_FALSE(b.lines.high(chip::kUart.interrupt)) << "not before the stop bit has ended";
    runUntil(b.clock, us(10 * 1e6 / 24000.0 + 1));
    EXPECT_TRUE(b.lines.high(chip::kUart.interrupt));
    EXPECT_EQ(b.uart.read(EusciA::kRxbuf, 2), 'B');
    EXPECT_FALSE(b.lines.high(chip::kUart.interrupt));
    EXPECT_EQ(b.uart.statw() & 0x64, 0u);
}

TEST(EusciLink, OverrunKeepsTheNewestByteAndFlagsIt) {
    Bench b;
    b.configure();
    b.far.send("12");
    runUntil(b.clock, us(1000));
    EXPECT_EQ(b.uart.statw() & 0x20, 0x20u);  // UCOE
    EXPECT_EQ(b.uart.read(EusciA::kRxbuf, 2), '2');
    EXPECT_EQ(b.uart.statw() & 0x24, 0u) << "reading RXBUF clears UCOE and UCRXERR";
}

TEST(EusciLink, BadStopBitIsFlaggedAndTheByteRejected) {
    struct Case {
        const char* what;
        bool dataHigh;
        std::uint16_t flags;  // STATW bits expected
    };
    for (const Case c : {Case{"stop bit low", true, 0x44}, Case{"break", false, 0x4C}}) {
        Bench b;
        b.configure();
        const double bit = 1e12 / 24000.0;
        const Picos t0 = b.clock.now() + 1000;
        // Start bit, eight data bits, a low stop bit, then idle.
        b.clock.at(t0, [&] { b.link.rx.set(false, t0); });
        b.clock.at(t0 + static_cast<Picos>(bit),
                   [&, t = t0 + static_cast<Picos>(bit)] { b.link.rx.set(c.dataHigh, t); });
        b.clock.at(t0 + static_cast<Picos>(9 * bit),
                   [&, t = t0 + static_cast<Picos>(9 * bit)] { b.link.rx.set(false, t); });
        b.clock.at(t0 + static_cast<Picos>(10 * bit),
                   [&, t = t0 + static_cast<Picos>(10 * bit)] { b.link.rx.set(true, t); });
        runUntil(b.clock, us(2000));
        EXPECT_EQ(b.uart.statw() & 0x4C, c.flags) << c.what;
        EXPECT_EQ(b.uart.ifg() & 0x1, 0u) << c.what << ": UCRXEIE/UCBRKIE off, character rejected";
    }
}

TEST(EusciLink, InterruptVectorReturnsAndClearsTheHighestPendingFlag) {
    Bench b;
    b.configure();
    b.uart.write(EusciA::kIe, 2, 0x0003);
    b.far.send('x');
    runUntil(b.clock, us(500));
    EXPECT_EQ(b.uart.read(EusciA::kIv, 2), 2u);  // receive first
    EXPECT_EQ(b.uart.ifg() & 0x1, 0u);
    EXPECT_EQ(b.uart.read(EusciA::kIv, 2), 4u);  // then transmit
    EXPECT_EQ(b.uart.read(EusciA::kIv, 2), 0u);
    EXPECT_FALSE(b.lines.high(chip::kUart.interrupt));
}

// The idle skip trusts a read the model calls pure to change nothing: with a
// byte received and both flags up, each such register reads the same twice and
// leaves the flags, the status and the line alone; RXBUF and IV, alone or
// inside a word read, are not called pure.
TEST(EusciLink, ReadsCalledPureChangeNothing) {
    Bench b;
    b.configure();
    b.uart.write(EusciA::kIe, 2, 0x0003);
    b.far.send('x');
    runUntil(b.clock, us(500));
    ASSERT_EQ(b.uart.ifg() & 0x3, 0x3u);
    for (std::uint32_t reg = 0; reg < chip::kUart.size; reg += 2) {
        const bool flagging = reg == EusciA::kRxbuf || reg == EusciA::kIv;
        EXPECT_EQ(b.uart.readIsPure(reg, 2), !flagging) << "register 0x" << std::hex << reg;
        if (!b.uart.readIsPure(reg, 2)) {
            continue;
        }
        const std::uint16_t ifg = b.uart.ifg(), statw = b.uart.statw();
        const std::uint32_t first = b.uart.read(reg, 2);
        EXPECT_EQ(b.uart.read(reg, 2), first) << "register 0x" << std::hex << reg;
        EXPECT_EQ(b.uart.ifg(), ifg) << "register 0x" << std::hex << reg;
        EXPECT_EQ(b.uart.statw(), statw) << "register 0x" << std::hex << reg;
        EXPECT_TRUE(b.lines.high(chip::kUart.interrupt));
    }
    EXPECT_FALSE(b.uart.readIsPure(EusciA::kStatw, 4)) << "a word read takes RXBUF along";
    EXPECT_FALSE(b.uart.readIsPure(EusciA::kIfg, 4)) << "a word read takes IV along";
    EXPECT_TRUE(b.uart.readIsPure(EusciA::kIe, 1));
}

// The firmware writes whole registers, but a byte or a word reaches the model
// too: a byte merges with the register as the model holds it, a word is two
// registers, and reads split the same way, side effects included.
TEST(EusciLink, ByteAndWordAccessesMergeWithTheRegistersAsHeld) {
    Bench b;
    b.configure();
    b.uart.write(EusciA::kBrw + 1, 1, 0x01);
    EXPECT_EQ(b.uart.read(EusciA::kBrw, 2), 0x014Eu) << "the high byte only";
    EXPECT_EQ(b.uart.read(EusciA::kBrw + 1, 1), 0x01u);
    b.uart.write(EusciA::kBrw, 4, 0x00310004u);  // BRW and MCTLW in one word
    EXPECT_EQ(b.uart.read(EusciA::kBrw, 4), 0x00310004u);
    b.uart.write(EusciA::kBrw, 4, 0x0021004Eu);  // the instrument's settings again

    b.uart.write(EusciA::kIe, 2, 0x0003);
    b.far.send('x');
    runUntil(b.clock, us(500));
    ASSERT_EQ(b.uart.ifg() & 0x3, 0x3u);
    b.uart.write(EusciA::kIfg + 1, 1, 0x00);  // the high byte: the flags the model set stay
    EXPECT_EQ(b.uart.ifg() & 0x3, 0x3u);
    EXPECT_EQ(b.uart.peek(EusciA::kIfg, 4), 0x00020003u) << "IFG and the vector, untouched";
    EXPECT_EQ(b.uart.peek(EusciA::kRxbuf, 1), std::uint32_t{'x'});
    EXPECT_EQ(b.uart.ifg() & 0x3, 0x3u) << "a peek clears nothing";
    EXPECT_EQ(b.uart.read(EusciA::kIfg, 4), 0x00020003u) << "a word read takes the vector";
    EXPECT_EQ(b.uart.ifg() & 0x3, 0x2u);
    EXPECT_EQ(b.uart.read(EusciA::kRxbuf + 1, 1), 0u) << "RXBUF's high byte";

    b.uart.write(EusciA::kCtlw0, 1, 0x81);  // the low byte: into reset, the rest kept
    EXPECT_TRUE(b.uart.inReset());
    EXPECT_EQ(b.uart.read(EusciA::kCtlw0, 2), 0x0081u);
    EXPECT_TRUE(b.reporter.models.empty());
    b.uart.write(0x04, 2, 0x5);   // no register
    b.uart.write(0x14, 4, 0x77);  // nor here: one note for the word
    EXPECT_EQ(b.reporter.models.size(), 2u);
}

TEST(EusciLink, UnconnectedPinsCarryNothing) {
    Bench b;
    bool connected = false;
    b.uart.setPinGates([&] { return connected; }, [&] { return connected; });
    b.configure();
    b.uart.write(EusciA::kTxbuf, 2, 'Q');
    b.far.send('R');
    runUntil(b.clock, us(1000));
    EXPECT_TRUE(b.got.empty());
    EXPECT_EQ(b.uart.ifg() & 0x1, 0u);
    connected = true;
    b.uart.write(EusciA::kTxbuf, 2, 'Q');
    runUntil(b.clock, us(2000));
    ASSERT_EQ(b.got.size(), 1u);
    EXPECT_EQ(b.got[0].byte, 'Q');
}

}  // namespace
}  // namespace emu::test
