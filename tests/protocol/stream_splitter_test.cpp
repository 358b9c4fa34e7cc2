// Splitting the instrument's byte stream: whole conversations, pings whose
// values look like protocol bytes, broken and doubled lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "protocol/link.h"
#include "protocol/stream_splitter.h"

namespace protocol {
namespace {

using Event = StreamSplitter::Event;

// "E" echo, "P<v>" ping, "O<v>" ping out of order, "R<d>:<s>" report for an
// owed digit, "W<d>" for another than the one owed, "D<d>" repeating the last
// line, "U<d>" with nothing owed, "M<text>" malformed line, "X<hex>" stray byte.
std::string describe(const Event& e) {
    switch (e.kind) {
        case Event::Kind::Echo:
            return "E";
        case Event::Kind::Ping:
            return (e.inOrder ? "P" : "O") + std::to_string(e.value);
        case Event::Kind::Report: {
            const char* tag[] = {"R", "W", "D", "U"};
            std::string out = tag[static_cast<int>(e.answers)] + std::string(1, char(e.value));
            return e.answers == Event::Answers::Owed ? out + ":" + std::string(e.secondsText())
                                                     : out;
        }
        case Event::Kind::Malformed:
            return "M" + e.text;
        case Event::Kind::Stray: {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x", e.value);
            return std::string("X") + hex;
        }
    }
    return "?";
}

// Far end and instrument taking turns; `sent` goes out before `bytes` come in.
struct Turn {
    std::string sent;
    std::string bytes;
};

std::string run(const std::vector<Turn>& turns, bool damagedLines = false) {
    StreamSplitter s;
    if (damagedLines) {
        s.takeDamagedLines();
    }
    std::vector<Event> events;
    StreamSplitter::Stamp t = 0;
    for (const auto& turn : turns) {
        for (char c : turn.sent) {
            s.sent(static_cast<std::uint8_t>(c), ++t);
        }
        for (char c : turn.bytes) {
            s.received(static_cast<std::uint8_t>(c), ++t, events);
        }
    }
    std::string out;
    for (const auto& e : events) {
        out += (out.empty() ? "" : " ") + describe(e);
    }
    return out;
}

std::string ping(int v) {
    return std::string(1, static_cast<char>(v));
}

struct Case {
    const char* name;
    std::vector<Turn> turns;
    std::string expected;
};

// A clean run of `n` pings from `first`, each answered and reported.
Case cleanRun(const char* name, int first, int n) {
    Case c{name, {{"B", "B" + ping(first)}}, "E P" + std::to_string(first)};
    for (int k = 0; k < n; ++k) {
        const auto v = static_cast<std::uint8_t>(first + k);
        const std::string d(1, static_cast<char>(answerFor(v)));
        const auto next = static_cast<std::uint8_t>(v + 1);
        c.turns.push_back({d, d + ";0.0010000000\r\n" + ping(next)});
        c.expected += " R" + d + ":0.0010000000 P" + std::to_string(next);
    }
    return c;
}

TEST(StreamSplitter, TableOfConversations) {
    const std::vector<Case> cases = {
        // Pings whose values are LF, CR, ".", digits, ";" and "B", and the wrap.
        cleanRun("pings LF to CR", 0x0a, 4),
        cleanRun("pings from . past ;", 0x2e, 14),
        cleanRun("ping B after the echo", 0x42, 2),
        cleanRun("counter wraps from 255 to 0", 0xfd, 5),
        {"digit with nothing owed", {{"", "3"}}, "P51"},
        {"CR, LF, ';' and '.' between lines", {{"", "\r\n;."}}, "P13 O10 O59 O46"},
        {"'B' with no echo owed", {{"", "B"}}, "P66"},
        {"'B' echo owed and a ping 'B'", {{"B", "BB"}}, "E P66"},
        {"ping equal to the owed digit, then its report",
         {{"3", "33;0.1000000000\r\n"}},
         "P51 R3:0.1000000000"},
        {"largest seconds value and zero",
         {{"B", "B" + ping(0x33)}, {"3", "3;36650.3750000000\r\n4"}, {"4", "4;0.0000000000\r\n"}},
         "E P51 R3:36650.3750000000 P52 R4:0.0000000000"},
        {"bytes before the echo, and between lines",
         {{"B", "zzB" + ping(5)}, {"5", "5;0.0010000000\r\n!" + ping(6)}},
         "P122 O122 E P5 R5:0.0010000000 O33 P6"},
        {"digit between lines that is not the next ping",
         {{"B", "B" + ping(9)}, {"1", "1;0.0010000000\r\n3" + ping(10)}},
         "E P9 R1:0.0010000000 O51 P10"},
        {"report for another digit than the one owed",
         {{"B", "B" + ping(3)}, {"3", "6;0.0010000000\r\n" + ping(4)}},
         "E P3 W6 P4"},
        {"doubled answer: the same line twice, the second unasked",
         {{"B", "B" + ping(3)}, {"33", "3;0.0010000000\r\n3;0.0010000000\r\n" + ping(4)}},
         "E P3 R3:0.0010000000 R3:0.0010000000 P4"},
        {"the instrument reports twice for one answer",
         {{"B", "B" + ping(3)}, {"3", "3;0.0010000000\r\n3;0.0010000000\r\n" + ping(4)}},
         "E P3 R3:0.0010000000 D3 P4"},
        {"a line nothing asked for is no line", {{"", "7;0"}}, "P55 O59 O48"},
        {"line cut off, then the next ping",
         {{"B", "B" + ping(20)}, {"4", "4;0.00093" + ping(21)}},
         "E P20 M4;0.00093 P21"},
        {"line cut off by a byte no report holds",
         {{"B", "B" + ping(20)}, {"4", "4;0.0009\x90" + ping(21)}},
         "E P20 M4;0.0009 O144 P21"},
        {"corrupted line skipped to its end",
         {{"B", "B" + ping(20)}, {"4", "4;0.000;386662\r\n" + ping(21)}},
         "E P20 M4;0.000;386662\r\n P21"},
        {"nine and eleven decimals, leading zero",
         {{"B", "B" + ping(1)},
          {"1", "1;0.000938666\r\n" + ping(2)},
          {"2", "2;0.00179199931\r\n" + ping(3)},
          {"3", "3;01.0000000000\r\n" + ping(4)}},
         "E P1 M1;0.000938666\r\n P2 M2;0.00179199931\r\n P3 M3;01.0000000000\r\n P4"},
        {"CR without LF",
         {{"B", "B" + ping(1)}, {"1", "1;0.0009386662\r" + ping(2)}},
         "E P1 M1;0.0009386662\r P2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.turns), c.expected) << c.name;
        EXPECT_EQ(run(c.turns, true), c.expected) << c.name << " (damaged lines taken)";
    }
}

TEST(StreamSplitter, LinesWithTheirSemicolonOrDigitHitAreMalformedWhenTaken) {
    // Taken: one malformed line. Not (the emulator's far end, whose owed
    // answers linger): pings out of order, the line's digit one of them.
    struct Damaged {
        const char* name;
        std::string bytes;  // after ping 7, answered "7"
        std::string taken, plain;
    };
    const std::vector<Damaged> cases = {
        {"';' turned into another byte", "7+0.0019626659\r\n", "M7+0.0019626659\r\n",
         "O55 O43 O48 O46 O48 O48 O49 O57 O54 O50 O54 O54 O53 O57 O13 O10"},
        {"';' lost", "70.0019626659\r\n", "M70.0019626659\r\n",
         "O55 O48 O46 O48 O48 O49 O57 O54 O50 O54 O54 O53 O57 O13 O10"},
        {"leading digit lost", ";0.0019797326\r\n", "M;0.0019797326\r\n",
         "O59 O48 O46 O48 O48 O49 O57 O55 O57 O55 O51 O50 O54 O13 O10"},
        {"leading digit turned into a byte no line starts with", "\xb7;0.0019797326\r\n",
         "O183 M;0.0019797326\r\n",
         "O183 O59 O48 O46 O48 O48 O49 O57 O55 O57 O55 O51 O50 O54 O13 O10"},
    };
    for (const auto& c : cases) {
        const std::vector<Turn> turns{{"B", "B" + ping(7)}, {"7", c.bytes + ping(8)}};
        EXPECT_EQ(run(turns, true), "E P7 " + c.taken + " P8") << c.name;
        EXPECT_EQ(run(turns), "E P7 " + c.plain + " P8") << c.name;
    }
    // ";" as the next ping with an answer owed (its line lost whole) stays a ping.
    EXPECT_EQ(run({{"B", "B" + ping(0x3a)}, {"2", ";"}}, true), "E P58 P59");
}

TEST(StreamSplitter, FlushEndsWhatIsPendingAndOwedRepliesAreForgotten) {
    StreamSplitter s;
    std::vector<Event> ev;
    s.sent('5', 1);
    s.received('5', 2, ev);  // a ping of value '5', or the start of its line
    EXPECT_TRUE(ev.empty());
    EXPECT_TRUE(s.midLine());
    s.flush(ev);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(describe(ev[0]), "P53");
    ev.clear();
    for (char c : std::string("5;0.00")) {
        s.received(static_cast<std::uint8_t>(c), 3, ev);
    }
    s.flush(ev);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(describe(ev[0]), "M5;0.00");
    EXPECT_FALSE(s.answerOwed()) << "the broken line settled the answer";
    ev.clear();
    s.sent('6', 10);
    s.sent('B', 11);
    s.forgetSentBefore(11);
    EXPECT_FALSE(s.answerOwed());
    EXPECT_TRUE(s.echoOwed());
    s.receivedBroken('6', 12, ev);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(describe(ev[0]), "X36");
    s.forgetPingOrder();
    s.received(200, 13, ev);
    EXPECT_EQ(describe(ev.back()), "P200");
}

}  // namespace
}  // namespace protocol
