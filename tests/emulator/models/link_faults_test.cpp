// Faults on the link against the real eUSCI model and the far end's port: what
// one turned-over bit does to a character, noise that follows its seed, breaks,
// an unplugged line, the adapter's lost and doubled bytes, the far end's clock
// error and the receiver's overrun.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fault_options.h"
#include "link_faults.h"
#include "trace.h"
#include "uart_bench.h"

namespace emu::test {
namespace {

constexpr Picos kBit = LinkFaults::kBitTime;

// The faults between the eUSCI's pin and the line, the instrument set up.
struct Bench : UartBench {
    LinkFaults faults;
    std::vector<std::uint8_t> instrumentGot;  // read from RXBUF as soon as it lands
    std::vector<FarEndPort::Received> farGot;

    explicit Bench(FaultPlan plan = {})
        : UartBench(&Link::txDriven), faults(clock, link, far, std::move(plan)) {
        faults.watchInstrument(uart);
        far.addReceiveListener([this](const FarEndPort::Received& r) { farGot.push_back(r); });
        configure();
    }
    // Runs, reading every byte the instrument's receiver takes in.
    void run(Picos until) {
        while (clock.now() < until) {
            runUntil(clock, std::min(until, clock.now() + kBit));
            if (uart.ifg() & 1u) {
                instrumentGot.push_back(static_cast<std::uint8_t>(uart.read(EusciA::kRxbuf, 2)));
            }
        }
    }
};

TEST(LinkFaults, OneTurnedOverBitIsWhatTheReceiverMakesOfIt) {
    // '5' is 0x35: on the line (LSB first) start 0, data 1 0 1 0 1 1 0 0, stop 1.
    struct Case {
        const char* what;
        int cell;  // bit cell turned over (-1: none; 12: on the idle line after)
        std::vector<std::uint8_t> got;
        std::uint64_t framing;
    };
    const std::vector<Case> cases = {
        {"clean", -1, {0x35}, 0},
        // The receiver starts at the next falling edge, two cells late.
        {"start bit", 0, {0xCD}, 0},
        {"data bit 0", 1, {0x34}, 0},
        {"data bit 6", 7, {0x75}, 0},
        {"stop bit: rejected", 9, {}, 1},
        {"idle line: a false start", 12, {0x35, 0xFF}, 0},
    };
    for (const Case& c : cases) {
        Bench b;
        const Picos t0 = 100 * kBit;
        b.clock.at(t0, [&b, t0] { b.far.send('5', t0); });
        if (c.cell >= 0) {
            b.faults.invert(Direction::hostToDev, t0 + static_cast<Picos>(c.cell) * kBit, kBit);
        }
        b.run(t0 + 40 * kBit);
        EXPECT_EQ(b.instrumentGot, c.got) << c.what;
        EXPECT_EQ(b.faults.receivers().framing, c.framing) << c.what;
        EXPECT_EQ(b.faults.counts(Direction::hostToDev).noise, c.cell >= 0 ? 1u : 0u) << c.what;
    }
}

// The transcript shows what the instrument's receiver took where it is not
// what was sent, and the start edges it dropped, in time order.
TEST(LinkFaults, TranscriptShowsWhatTheReceiverTookWhenNotAsSent) {
    struct Case {
        const char* what;
        Picos from, length;  // the line turned over, from the start edge (length 0: clean)
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"clean", 0, 0, {}},
        // Timed from the next falling edge, two cells late.
        {"start bit", 0, kBit, {"0.004666667 dev receiver: took 0xCD where no byte started"}},
        {"data bit 0", kBit, kBit, {"0.004583333 dev receiver: took 0x34 '4', sent 0x35 '5'"}},
        // The low stop bit is a start edge too, high again at its middle.
        {"stop bit",
         9 * kBit,
         kBit,
         {"0.004583333 dev receiver: framing error, 0x35 rejected",
          "0.004585938 dev receiver: start bit high at its middle, dropped as a glitch"}},
        {"idle line after",
         12 * kBit,
         kBit,
         {"0.005083333 dev receiver: took 0xFF where no byte started"}},
        {"half a bit in the start bit",
         kBit / 4,
         kBit / 2,
         {"0.004187500 dev receiver: start bit high at its middle, dropped as a glitch",
          // the line falls again a quarter bit later, into data bit 0 (high)
          "0.004218750 dev receiver: start bit high at its middle, dropped as a glitch",
          "0.004666667 dev receiver: took 0xCD where no byte started"}},
    };
    for (const Case& c : cases) {
        Bench b;
        std::ostringstream out;
        Transcript transcript(out);
        transcribe(b.faults, b.uart, transcript);
        const Picos t0 = 100 * kBit;
        b.clock.at(t0, [&b, t0] { b.far.send('5', t0); });
        if (c.length > 0) {
            b.faults.invert(Direction::hostToDev, t0 + c.from, c.length);
        }
        b.run(t0 + 40 * kBit);
        std::vector<std::string> lines;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);) {
            if (line.find("dev receiver") != std::string::npos) {
                lines.push_back(line.substr(line.find_first_not_of(' ')));
            }
        }
        EXPECT_EQ(lines, c.lines) << c.what;
    }
}

TEST(LinkFaults, NoiseStrikesBitsSentAtItsRateAndFollowsItsSeed) {
    auto hits = [](std::uint64_t seed, bool both) {
        FaultPlan plan;
        plan.noise = 1e-2;
        plan.seed = seed;
        plan.devToHost = both;
        Bench b(plan);
        std::vector<Picos> edges;
        b.link.rx.addListener([&](Picos t, bool) { edges.push_back(t); });
        for (int k = 0; k < 2400; ++k) {
            b.far.send('U');  // back to back: one second of bits
        }
        runUntil(b.clock, 24000 * kBit);
        const auto n = b.faults.counts(Direction::hostToDev).noise;
        EXPECT_GT(n, 180u);  // 240 expected
        EXPECT_LT(n, 300u);
        EXPECT_EQ(b.faults.counts(Direction::devToHost).noise, 0u) << "an idle line stays clean";
        return edges;
    };
    const auto a = hits(5, true);
    EXPECT_EQ(a, hits(5, true));
    EXPECT_EQ(a, hits(5, false)) << "one direction's noise does not move the other's";
    EXPECT_NE(a, hits(6, true));
}

TEST(LinkFaults, BreakIsOneCharacterAndUnplugLetsNothingThrough) {
    FaultPlan plan;
    plan.holds = {{10 * kBit, 200 * kBit, true}, {400 * kBit, 100 * kBit, false}};
    Bench b(plan);
    b.run(300 * kBit);
    EXPECT_TRUE(b.instrumentGot.empty());
    EXPECT_EQ(b.faults.receivers().breaks, 1u) << "a long break is one break character";
    EXPECT_EQ(b.uart.statw() & 0x48, 0x48u);  // UCBRK, UCFE until the next byte is read
    EXPECT_EQ(b.faults.counts(Direction::hostToDev).breaks, 1u);
    EXPECT_EQ(b.faults.counts(Direction::devToHost).breaks, 1u);
    ASSERT_EQ(b.farGot.size(), 1u);
    EXPECT_EQ(b.farGot[0].byte, 0x00);
    EXPECT_TRUE(b.farGot[0].framingError);

    // Unplugged: bytes sent meanwhile vanish; the line works again afterwards.
    b.clock.at(420 * kBit, [&b] { b.far.send('1', 420 * kBit); });
    b.clock.at(430 * kBit, [&b] { b.uart.write(EusciA::kTxbuf, 2, '2'); });
    b.clock.at(520 * kBit, [&b] { b.far.send('3', 520 * kBit); });
    b.run(560 * kBit);
    EXPECT_EQ(b.instrumentGot, std::vector<std::uint8_t>{'3'});
    EXPECT_EQ(b.farGot.size(), 1u);
    EXPECT_EQ(b.link.tx.level(), true);
}

TEST(LinkFaults, AdapterLosesAndDoublesChosenBytesBothWays) {
    Bench b;
    b.faults.dropByte(Direction::hostToDev, 1);
    b.faults.doubleByte(Direction::hostToDev, 2);
    b.faults.doubleByte(Direction::devToHost, 0);
    std::vector<FaultEvent> seen;
    b.faults.addListener([&](const FaultEvent& e) { seen.push_back(e); });
    b.far.send("abc");
    b.run(60 * kBit);
    EXPECT_EQ(b.instrumentGot, (std::vector<std::uint8_t>{'a', 'c', 'c'}));
    b.uart.write(EusciA::kTxbuf, 2, 'x');
    b.run(80 * kBit);
    ASSERT_EQ(b.farGot.size(), 2u);
    EXPECT_EQ(b.farGot[1].byte, 'x');
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].kind, FaultEvent::Kind::drop);
    EXPECT_EQ(seen[0].byte, 'b');
    EXPECT_EQ(describe(seen[2]), "adapter doubles dev->host byte 0x78");
    EXPECT_EQ(b.faults.counts(Direction::hostToDev).dropped, 1u);
    EXPECT_EQ(b.faults.counts(Direction::hostToDev).doubled, 1u);
}

TEST(LinkFaults, RandomDropAndDupFollowTheirProbabilities) {
    FaultPlan plan;
    plan.drop = 0.1;
    plan.dup = 0.1;
    plan.devToHost = false;
    Bench b(plan);
    for (int k = 0; k < 1000; ++k) {
        b.far.send('7');
    }
    b.run(11000 * kBit);
    const FaultCounts& c = b.faults.counts(Direction::hostToDev);
    EXPECT_GT(c.dropped, 70u);
    EXPECT_LT(c.dropped, 130u);
    EXPECT_GT(c.doubled, 70u);
    EXPECT_LT(c.doubled, 130u);
    // Every byte sent arrived, less those lost, plus those doubled.
    EXPECT_EQ(b.instrumentGot.size() + b.faults.receivers().overruns, 1000 - c.dropped + c.doubled);
}

TEST(LinkFaults, FarEndClockErrorBeyondTheFrameGarblesTheLink) {
    for (double percent : {2.0, -2.0, 7.0, -7.0}) {
        Bench b;
        b.far.setClockError(percent);
        b.far.send("12345678");
        b.run(100 * kBit);
        const bool clean =
            b.instrumentGot == std::vector<std::uint8_t>{'1', '2', '3', '4', '5', '6', '7', '8'} &&
            b.faults.receivers().framing == 0;
        EXPECT_EQ(clean, std::abs(percent) < 5) << percent << " %";
    }
}

TEST(LinkFaults, OverrunLosesTheUnreadByteAndIsTold) {
    Bench b;
    std::vector<EusciA::ReceiveError> errors;
    b.uart.addReceiveErrorListener([&](const EusciA::ReceiveError& e) { errors.push_back(e); });
    b.far.send("123");
    runUntil(b.clock, 40 * kBit);  // nobody reads RXBUF meanwhile
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].kind, EusciA::ReceiveError::Kind::overrun);
    EXPECT_EQ(errors[0].byte, '1');
    EXPECT_EQ(errors[1].byte, '2');
    EXPECT_EQ(b.faults.receivers().overruns, 2u);
    EXPECT_EQ(b.uart.read(EusciA::kRxbuf, 2), '3');
}

TEST(LinkFaults, OptionsMakeThePlanAndLeaveTheScript) {
    FaultPlan plan;
    parseDirections("dev->host", plan);
    EXPECT_FALSE(plan.hostToDev);
    EXPECT_TRUE(plan.devToHost);
    const auto h = parseHold("1.5ms", "unplug:20ms");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->at, 1'500'000'000u);
    EXPECT_EQ(h->duration, 20'000'000'000u);
    EXPECT_FALSE(h->low);
    EXPECT_FALSE(parseHold("1ms", "send:B"));
    for (auto [time, event] : std::vector<std::pair<const char*, const char*>>{
             {"1ms", "break:"}, {"1ms", "break:0"}, {"x", "break:1ms"}, {"1ms", "unplug:5"}}) {
        EXPECT_THROW(parseHold(time, event), FaultError) << event;
    }
    EXPECT_THROW(parseDirections("up", plan), FaultError);
}

// --noise, --drop and --dup take a number from 0 to 1; "nan" compares false
// with both ends of a range and once ran as no fault at all.
TEST(LinkFaults, FaultOptionsTakeOnlyNumbersFromZeroToOne) {
    struct Case {
        const char* value;
        bool accepted;
    };
    for (const char* option : {"--noise", "--drop", "--dup"}) {
        for (const Case c :
             {Case{"0", true}, Case{"1e-4", true}, Case{"1", true}, Case{"nan", false},
              Case{"-nan", false}, Case{"NAN", false}, Case{"inf", false}, Case{"-1e-9", false},
              Case{"1.0001", false}, Case{"0.5x", false}, Case{"", false}}) {
            CLI::App app;
            FaultOptions o;
            addFaultOptions(app, o);
            std::vector<std::string> args = {c.value, option};  // CLI11 reads them from the back
            bool ok = true;
            try {
                app.parse(args);
            } catch (const CLI::ParseError&) {
                ok = false;
            }
            EXPECT_EQ(ok, c.accepted) << option << " " << c.value;
        }
    }
}

}  // namespace
}  // namespace emu::test
