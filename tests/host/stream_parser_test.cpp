// The stream parser against whole conversations, fed in every possible split.
#include "stream_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/link.h"
#include "protocol/report.h"

namespace linkping {
namespace {

using Kind = StreamEvent::Kind;

// One step of a conversation: what the host sent before the instrument's bytes.
struct Step {
    enum class Sent { Nothing, Arm, Answer } sent;
    std::uint8_t digit;
    std::string bytes;  // from the instrument
};

// Compact description of the events: "E" echo, "P<v>" ping, "R<d>:<s>" report,
// "U<d>" unexpected report, "M<text>" malformed line, "X<hex>" stray byte.
std::string describe(const std::vector<StreamEvent>& events) {
    std::string out;
    for (const auto& e : events) {
        if (!out.empty())
            out += ' ';
        switch (e.kind) {
            case Kind::Echo:
                out += "E";
                break;
            case Kind::Ping:
                out += "P" + std::to_string(e.value);
                break;
            case Kind::Report:
                out += std::string("R") + char(e.value) + ":" + e.text;
                break;
            case Kind::UnexpectedReport:
                out += std::string("U") + char(e.value);
                break;
            case Kind::MalformedLine:
                out += "M" + e.text;
                break;
            case Kind::StrayByte: {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02x", e.value);
                out += std::string("X") + hex;
                break;
            }
        }
    }
    return out;
}

// Runs the conversation; each step's bytes are fed in two pieces cut at `cut`
// (clamped), so every split point of every step is tried by the caller.
std::string run(const std::vector<Step>& steps, std::size_t cut) {
    StreamParser p;
    std::vector<StreamEvent> events;
    for (const auto& s : steps) {
        if (s.sent == Step::Sent::Arm)
            p.armSent();
        if (s.sent == Step::Sent::Answer)
            p.answerSent(s.digit);
        const std::size_t c = std::min(cut, s.bytes.size());
        const auto* data = reinterpret_cast<const std::uint8_t*>(s.bytes.data());
        p.feed(std::span(data, c), events);
        p.feed(std::span(data + c, s.bytes.size() - c), events);
    }
    return describe(events);
}

// Byte at a time over the whole conversation.
std::string runBytewise(const std::vector<Step>& steps) {
    StreamParser p;
    std::vector<StreamEvent> events;
    for (const auto& s : steps) {
        if (s.sent == Step::Sent::Arm)
            p.armSent();
        if (s.sent == Step::Sent::Answer)
            p.answerSent(s.digit);
        for (char c : s.bytes) {
            const auto b = static_cast<std::uint8_t>(c);
            p.feed(std::span(&b, 1), events);
        }
    }
    return describe(events);
}

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string expected;
};

constexpr auto Arm = Step::Sent::Arm;
constexpr auto Ans = Step::Sent::Answer;
constexpr auto None = Step::Sent::Nothing;

std::string ping(int v) {
    return std::string(1, static_cast<char>(v));
}

// A clean run of `n` pings from `first`, each answered and reported.
Case cleanRun(const char* name, int first, int n) {
    Case c{name, {{Arm, 0, "B" + ping(first)}}, "E P" + std::to_string(first)};
    for (int k = 0; k < n; ++k) {
        const auto v = static_cast<std::uint8_t>(first + k);
        const char d = static_cast<char>(protocol::answerFor(v));
        const auto next = static_cast<std::uint8_t>(v + 1);
        c.steps.push_back({Ans, static_cast<std::uint8_t>(d),
                           std::string(1, d) + ";0.0010000000\r\n" + ping(next)});
        c.expected += std::string(" R") + d + ":0.0010000000 P" + std::to_string(next);
    }
    return c;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        // Pings whose values are LF, CR, ".", digits, ";" and "B", and the wrap.
        cleanRun("pings LF to CR", 0x0a, 4),
        cleanRun("pings from . past ;", 0x2e, 14),
        cleanRun("ping B after the echo", 0x42, 2),
        cleanRun("counter wraps from 255 to 0", 0xfd, 5),
        {"conversation",
         {{Arm, 0, "B" + ping(1)},
          {Ans, '1', "1;0.0009386662\r\n" + ping(2)},
          {Ans, '2', "2;0.0017919993\r\n"}},
         "E P1 R1:0.0009386662 P2 R2:0.0017919993"},
        {"echo-valued and digit-valued first pings",
         {{Arm, 0, "BB"}, {Ans, protocol::answerFor('B'), "2;12.5000000000\r\nC"}},
         "E P66 R2:12.5000000000 P67"},
        {"largest seconds value and zero",
         {{Arm, 0, "B" + ping(0x33)},
          {Ans, protocol::answerFor(0x33), "3;36650.3750000000\r\n4"},
          {Ans, '4', "4;0.0000000000\r\n"}},
         "E P51 R3:36650.3750000000 P52 R4:0.0000000000"},
        {"garbage before the echo and between lines",
         {{Arm, 0, "zzB" + ping(5)}, {Ans, '5', "5;0.0010000000\r\n!" + ping(6)}},
         "X7a X7a E P5 R5:0.0010000000 X21 P6"},
        {"stray digit between lines is not a ping",
         {{Arm, 0, "B" + ping(9)}, {Ans, '1', "1;0.0010000000\r\n3" + ping(10)}},
         "E P9 R1:0.0010000000 X33 P10"},
        {"report for a digit not asked for",
         {{Arm, 0, "B" + ping(3)}, {Ans, '3', "6;0.0010000000\r\n" + ping(4)}},
         "E P3 U6 P4"},
        {"line cut off, then the next ping",
         {{Arm, 0, "B" + ping(20)}, {Ans, '4', "4;0.00093" + ping(21)}},
         "E P20 M4;0.00093 P21"},
        {"line cut off by a byte no report holds",
         {{Arm, 0, "B" + ping(20)}, {Ans, '4', "4;0.0009\x90" + ping(21)}},
         "E P20 M4;0.0009 X90 P21"},
        {"corrupted line skipped to its end",
         {{Arm, 0, "B" + ping(20)}, {Ans, '4', "4;0.000;386662\r\n" + ping(21)}},
         "E P20 M4;0.000;386662\r\n P21"},
        {"nine and eleven decimals, leading zero",
         {{Arm, 0, "B" + ping(1)},
          {Ans, '1', "1;0.000938666\r\n" + ping(2)},
          {Ans, '2', "2;0.00179199931\r\n" + ping(3)},
          {Ans, '3', "3;01.0000000000\r\n" + ping(4)}},
         "E P1 M1;0.000938666\r\n P2 M2;0.00179199931\r\n P3 M3;01\x2e"
         "0000000000\r\n P4"},
        {"CR without LF",
         {{Arm, 0, "B" + ping(1)}, {Ans, '1', "1;0.0009386662\r" + ping(2)}},
         "E P1 M1;0.0009386662\r P2"},
    };
    return all;
}

TEST(StreamParser, TableOfStreamsSplitAnywhere) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runBytewise(c.steps), c.expected);
        std::size_t longest = 0;
        for (const auto& s : c.steps)
            longest = std::max(longest, s.bytes.size());
        for (std::size_t cut = 0; cut <= longest; ++cut) {
            ASSERT_EQ(run(c.steps, cut), c.expected) << "cut at " << cut;
        }
    }
}

TEST(StreamParser, ReportSecondsAndTicks) {
    StreamParser p;
    std::vector<StreamEvent> ev;
    p.answerSent('1');
    const std::string line = "1;0.0009386662\r\n";
    p.feed(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()), ev);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(protocol::ticksFromSeconds(ev[0].seconds), 110u);
    EXPECT_EQ(protocol::ticksFromSeconds(0.0017919993), 210u);
    EXPECT_EQ(protocol::ticksFromSeconds(1.0000039339), 117188u);
    EXPECT_EQ(protocol::ticksFromSeconds(36650.375), 4294967295u);
}

TEST(Protocol, AnswerDigitForEveryPing) {
    for (int v = 0; v < 256; ++v) {
        const int expected = (v + 255) % 8 + 1;  // ((v - 1) mod 8) + 1 with v - 1 wrapping
        EXPECT_EQ(protocol::answerFor(static_cast<std::uint8_t>(v)), '0' + expected) << v;
    }
    EXPECT_EQ(protocol::answerFor(1), '1');
    EXPECT_EQ(protocol::answerFor(8), '8');
    EXPECT_EQ(protocol::answerFor(0), '8');
    EXPECT_TRUE(protocol::endsBurst(0));
    EXPECT_TRUE(protocol::endsBurst(8));
    EXPECT_FALSE(protocol::endsBurst(9));
}

}  // namespace
}  // namespace linkping
