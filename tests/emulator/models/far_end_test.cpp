// The built-in far end: what it makes of a broken stream, answer timing; and
// the host script; the tie of device time to the wall clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.h"
#include "far_end/responder.h"
#include "far_end/script.h"
#include "far_end/wall_pacing.h"
#include "link.h"
#include "peripherals/gpio.h"

namespace emu::test {
namespace {

// Feeds a stream and records what InstrumentStream made of it.
struct Split {
    InstrumentStream stream;
    std::vector<std::string> seen;
    Picos t = 0;

    Split() {
        stream.onPing(
            [this](std::uint8_t v, Picos) { seen.push_back("ping " + std::to_string(v)); });
        stream.onEcho([this](Picos) { seen.push_back("echo"); });
        stream.onReport([this](const ReportLine& l) { seen.push_back("report " + l.text); });
        stream.onGarbage(
            [this](std::uint8_t b, Picos) { seen.push_back("garbage " + std::to_string(b)); });
    }
    void farEnd(const std::string& s) {
        for (char c : s) {
            stream.farEndSent(static_cast<std::uint8_t>(c), t += 1000);
        }
    }
    void instrument(const std::string& s) {
        for (char c : s) {
            stream.received(static_cast<std::uint8_t>(c), t += 1000);
        }
    }
};

TEST(InstrumentStreamSplit, BrokenLineIsGarbageAndTheStreamRecovers) {
    Split s;
    s.stream.received('x', s.t += 1000, true);
    EXPECT_EQ(s.seen, (std::vector<std::string>{"garbage 120"})) << "a framing error";
    s.seen.clear();
    s.farEnd("4");
    s.instrument("4;0.12X");
    s.instrument("\x05");
    ASSERT_GE(s.seen.size(), 2u);
    EXPECT_EQ(s.seen.front(), "garbage 52");
    EXPECT_EQ(s.seen.back(), "ping 5");
    // An owed digit the instrument never answered is forgotten in time.
    Split late;
    late.farEnd("6");
    late.t += InstrumentStream::kOwedFor + 1;
    late.instrument("6");
    EXPECT_EQ(late.seen, (std::vector<std::string>{"ping 54"}));
}

// The far end on a link whose other side is a plain transmitter/receiver pair.
struct LinkBench {
    Clock clock{30e6};
    Link link;
    FarEndPort far{clock, link};
    InstrumentStream stream;
    UartTransmitter instrumentTx{clock, link.tx};
    std::vector<std::pair<std::uint8_t, Picos>> answers;
    UartReceiver instrumentRx{clock, link.rx, [] { return uniformTiming(UartFormat{}, 24000.0); },
                              [this](const ReceivedFrame& f) {
                                  answers.push_back({static_cast<std::uint8_t>(f.data), f.time});
                              }};
    LinkBench() { stream.attach(far); }
};

TEST(Responder, AnswersAfterTurnaroundOrNeverWhenSilent) {
    for (bool silent : {false, true}) {
        LinkBench b;
        Responder::Options options;
        options.silent = silent;
        options.turnaround = us(250);
        Responder responder(b.clock, b.far, b.stream, options);
        b.instrumentTx.send(9, uniformTiming(UartFormat{}, 24000.0), nullptr);
        runUntil(b.clock, us(3000));
        EXPECT_EQ(responder.pingsSeen(), 1u);
        if (silent) {
            EXPECT_TRUE(b.answers.empty());
            continue;
        }
        ASSERT_EQ(b.answers.size(), 1u);
        EXPECT_EQ(b.answers[0].first, '1');
        // Ping frame, turnaround, answer frame.
        EXPECT_NEAR(static_cast<double>(b.answers[0].second), 20 * 1e12 / 24000.0 + us(250), 10.0);
    }
}

TEST(Responder, JitterStaysWithinBoundsAndFollowsTheSeed) {
    auto answerTimes = [](std::uint64_t seed) {
        LinkBench b;
        Responder::Options options;
        options.turnaround = us(100);
        options.jitter = us(200);
        options.seed = seed;
        Responder responder(b.clock, b.far, b.stream, options);
        std::vector<Picos> delays;
        for (int i = 0; i < 5; ++i) {
            const Picos start = b.clock.now();
            b.instrumentTx.send(static_cast<std::uint16_t>(i + 1),
                                uniformTiming(UartFormat{}, 24000.0), nullptr);
            runUntil(b.clock, start + us(2000));
            delays.push_back(b.answers.back().second - start);
        }
        return delays;
    };
    const auto a = answerTimes(7), again = answerTimes(7), other = answerTimes(8);
    EXPECT_EQ(a, again);
    EXPECT_NE(a, other);
    for (Picos d : a) {
        const double turnaround = static_cast<double>(d) - 20 * 1e12 / 24000.0;
        EXPECT_GE(turnaround, us(100) - 10.0);
        EXPECT_LE(turnaround, us(300) + 10.0);
    }
}

// Device time against the wall clock: a sleep of any length is caught up at
// the next wake; only a device left behind after a run loosens the tie, and
// then by no more than it is behind beyond kMaxLag.
TEST(WallPacing, SleepIsCaughtUpAndOnlyARunsLagLoosensTheTie) {
    using namespace std::chrono_literals;
    using Wall = WallPacing::Wall;
    const Wall::time_point start{};
    const Picos ms = kPicosPerSecond / 1000;
    WallPacing pacing(start, 5 * ms);
    // Woken after 2 s asleep at device 5 ms: the device may run all of it.
    EXPECT_EQ(pacing.allowed(start + 2s), 2005 * ms);
    EXPECT_FALSE(pacing.keepUp(2005 * ms, start + 2s)) << "a device brought up to the wall clock";
    EXPECT_FALSE(pacing.keepUp(1955 * ms, start + 2s)) << "kMaxLag behind is no lag yet";
    EXPECT_EQ(pacing.due(1005 * ms), start + 1s);
    EXPECT_EQ(pacing.due(ms), start) << "a time already passed is due at once";
    EXPECT_EQ(pacing.due(5 * ms + 1), start + 1ns) << "rounded up: due never early";

    // A run that left the device 1 s behind (a debugger's halt, say).
    EXPECT_TRUE(pacing.keepUp(1005 * ms, start + 2s));
    EXPECT_EQ(pacing.allowed(start + 2s), 1055 * ms);
    EXPECT_EQ(pacing.allowed(start + 3s), 2055 * ms) << "and from there with the wall clock";
    EXPECT_EQ(pacing.due(2055 * ms), start + 3s);
    EXPECT_EQ(pacing.loosened(), 1u);
    EXPECT_EQ(pacing.givenUp(), 950 * ms);
}

// A "B" that brings nothing back is sent again after the time-out, three sends
// in all; its echo, or a ping the far end answers, settles it. Lost in the
// adapter, it counts as sent all the same.
TEST(Responder, SendsALostArmAgainUntilItsEchoOrAPing) {
    struct Case {
        const char* name;
        std::string reply;  // what the instrument sends on each "B" it takes
        bool dropFirst;     // the adapter loses the first "B"
        unsigned sends;     // "B" sent in all
        bool givenUp;
    };
    for (const Case& c :
         {Case{"silent", "", false, 3, true}, Case{"echo", "B", false, 1, false},
          Case{"ping", "\x01", false, 1, false}, Case{"first lost", "B", true, 2, false}}) {
        SCOPED_TRACE(c.name);
        LinkBench b;
        Responder::Options options;
        Responder responder(b.clock, b.far, b.stream, options);
        bool dropped = false;
        b.far.setAdapter(
            [&](std::uint8_t byte, Picos) {
                if (c.dropFirst && byte == 'B' && !dropped) {
                    dropped = true;
                    return 0u;
                }
                return 1u;
            },
            nullptr);
        b.far.send('B');
        std::vector<Picos> arms;  // each "B" the instrument received
        for (int step = 0; step < 10'000 && b.clock.nextEventTime(); ++step) {
            const std::size_t before = b.answers.size();
            b.clock.advanceTo(*b.clock.nextEventTime());
            b.clock.runDue();
            for (std::size_t k = before; k < b.answers.size(); ++k) {
                if (b.answers[k].first != 'B') {
                    continue;
                }
                arms.push_back(b.answers[k].second);
                for (char r : c.reply) {
                    b.instrumentTx.send(static_cast<std::uint8_t>(r),
                                        uniformTiming(UartFormat{}, 24000.0), nullptr);
                }
            }
        }
        const auto t = responder.tally(b.clock.now());
        EXPECT_EQ(arms.size() + (c.dropFirst ? 1 : 0), c.sends);
        EXPECT_EQ(t.armsResent, c.sends - 1);
        EXPECT_EQ(t.armGivenUp, c.givenUp);
        for (std::size_t k = 1; k < arms.size(); ++k) {
            EXPECT_NEAR(static_cast<double>(arms[k] - arms[k - 1]),
                        static_cast<double>(options.retryAfter), 1e9)
                << "one send a time-out";
        }
    }
}

TEST(ScriptParse, TimesEventsAndEscapes) {
    EXPECT_EQ(parseEvent("2.5s", "press").time, 2'500'000'000'000u);
    const ScriptEvent send = parseEvent("1ms", "send:B\\r\\n\\x00\\\\\\t");
    EXPECT_EQ(send.kind, ScriptEvent::Kind::Send);
    EXPECT_EQ(send.bytes, std::string("B\r\n\0\\\t", 6));
    EXPECT_EQ(parseEvent("2ms", "bounce:5").bounces, 5u);
    EXPECT_EQ(parseEvent("2ms", "release").kind, ScriptEvent::Kind::Release);
}

TEST(ScriptParse, MalformedInputGivesOneLineErrors) {
    const std::vector<std::pair<const char*, const char*>> bad = {
        {"", "press"},        {"5", "press"},       {"1 ms", "press"},  {"1min", "press"},
        {"-1ms", "press"},    {"1ms", "push"},      {"1ms", "send:"},   {"1ms", "send:\\q"},
        {"1ms", "send:\\x4"}, {"1ms", "send:a\\"},  {"1ms", "bounce:"}, {"1ms", "bounce:x"},
        {"1ms", "bounce:-2"}, {"1.2.3ms", "press"}, {"1e99s", "press"},
    };
    for (auto [time, event] : bad) {
        try {
            parseEvent(time, event);
            ADD_FAILURE() << "accepted '" << time << "' '" << event << "'";
        } catch (const ScriptError& e) {
            const std::string what = e.what();
            EXPECT_FALSE(what.empty());
            EXPECT_EQ(what.find('\n'), std::string::npos);
        }
    }
}

TEST(ScriptRun, SendsAndBouncesOnTheClock) {
    Clock clock(30e6);
    FakeLines lines;
    FakeReporter reporter;
    Gpio gpio(clock, IrqLines(lines, chip::kPorts), reporter);
    gpio.write(Gpio::kRen, 1, 0x02);  // P1.1 pull-up
    gpio.write(Gpio::kOut, 1, 0x02);
    Link link;
    FarEndPort far(clock, link);
    std::vector<Picos> sent;
    far.addSentListener([&](std::uint8_t, Picos t) { sent.push_back(t); });
    Button button(gpio);
    Script script(clock, far, button);
    script.schedule({parseEvent("1ms", "send:B"), parseEvent("2ms", "bounce:3")});
    unsigned edges = 0;
    gpio.addPinListener(
        [&](unsigned port, unsigned pin, bool, Picos) { edges += port == 1 && pin == 1; });
    runUntil(clock, us(5000));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NEAR(static_cast<double>(sent[0]), us(1000) + 10 * 1e12 / 24000.0, 10.0);
    EXPECT_EQ(edges, 7u);  // press, then three openings and closings
    EXPECT_FALSE(gpio.pinLevel(1, 1)) << "ends pressed";
    EXPECT_EQ(gpio.interruptFlags(1) & 0x02, 0x02);
}

}  // namespace
}  // namespace emu::test
