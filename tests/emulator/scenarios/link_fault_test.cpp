// The instrument under link faults: one fault at a chosen place of one
// measurement (a turned-over bit, a lost or doubled byte, a break, an overrun)
// with what the instrument and the far end make of it, and a seeded noisy run
// of device-minutes that must never leave the instrument stuck.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instrument.h"
#include "link_faults.h"

namespace scenario {
namespace {

using emu::Direction;

// The instrument's own output, read on its pin before any fault: pings and
// report lines as really sent.
struct Truth {
    emu::UartReceiver monitor;
    std::uint64_t reports = 0;
    std::uint8_t last = 0;

    explicit Truth(emu::Board& board)
        : monitor(
              board.clock(), board.link().txDriven,
              [] { return emu::uniformTiming(emu::UartFormat{}, 24000.0); },
              [this](const emu::ReceivedFrame& f) {
                  if (last == '\r' && f.data == '\n') {
                      ++reports;
                  }
                  last = static_cast<std::uint8_t>(f.data);
              },
              emu::UartReceiver::Seen::byNobody) {}
};

struct Faulted {
    Instrument in;
    std::optional<emu::LinkFaults> faults;  // reset: the line is clean again
    Truth truth;
    std::uint64_t pings = 0;  // sent by the instrument, from its counter
    std::uint8_t txByte = 0;

    explicit Faulted(emu::FaultPlan plan = {})
        : faults(std::in_place, in.board.clock(), in.board.link(), in.board.farEnd(),
                 std::move(plan)),
          truth(in.board) {
        faults->watchInstrument(in.board.uart());
    }
    // Runs for `d`, following the 8-bit ping counter often enough to count every ping.
    void run(Picos d) {
        const Picos end = in.board.clock().now() + d;
        while (in.board.clock().now() < end && !in.board.fault()) {
            in.board.runUntil(std::min(end, in.board.clock().now() + 200 * kMs));
            const auto v = static_cast<std::uint8_t>(in.board.readSymbol("txByte").value_or(0));
            pings += static_cast<std::uint8_t>(v - txByte);
            txByte = v;
        }
        ASSERT_FALSE(in.board.fault()) << in.board.fault()->message;
    }
    // The instrument still takes commands: "B" comes back as its echo.
    void expectAnswersB() {
        const std::size_t echoes = in.echoes.size();
        in.board.farEnd().send('B');
        run(20 * kMs);
        EXPECT_EQ(in.echoes.size(), echoes + 1) << "no echo to \"B\"";
        EXPECT_TRUE(in.board.ledOn());
    }
};

// Frames of the first measurements. From the instrument: the echo, then per
// measurement k (from 1) its ping and a 16-byte report line
// ("4;0.0019114658" CR LF). From the far end: "B", then answer k.
constexpr std::uint64_t pingFrame(unsigned k) {
    return 1 + 17 * (k - 1);
}
constexpr std::uint64_t reportFrame(unsigned k, unsigned byte) {
    return pingFrame(k) + 1 + byte;
}

struct Expect {
    std::uint64_t mismatched = 0, lost = 0, unexpected = 0, resent = 0, unseen = 0;
    // Bytes taken for pings out of order (how many depends on how the far end
    // splits a broken line: checked only where set).
    std::optional<std::uint64_t> ignored = std::nullopt;
    std::uint64_t framing = 0, breaks = 0, overruns = 0;  // the instrument's receiver
    int changedLines = 0;  // report lines received whole but not as sent (-1: not checked)
};

struct Case {
    const char* what;
    std::function<void(Faulted&)> inject;
    Expect expect;
};

std::vector<emu::ReportLine> cleanReports() {
    Faulted f;
    f.in.armAndPress();
    f.run(300 * kMs);
    return f.in.reports;
}

TEST(LinkFault, OneFaultInOneMeasurement) {
    using D = Direction;
    const auto flip = [](D d, std::uint64_t frame, unsigned bit) {
        return [=](Faulted& f) { f.faults->flipBit(d, frame, bit); };
    };
    const std::vector<Case> cases = {
        {"nothing", [](Faulted&) {}, {}},
        // The far end answers the ping it heard; the instrument labels the line so.
        {"ping, data bit 1 (4 heard as 6)",
         flip(D::devToHost, pingFrame(4), 2),
         {.ignored = 0, .changedLines = 1}},
        // Not a ping to the far end: after a silence it answers the ping it missed.
        {"ping, stop bit (framing error at the far end)",
         flip(D::devToHost, pingFrame(4), 9),
         {.unseen = 1, .changedLines = 1}},
        {"answer, data bit 0 ('4' as '5')",
         flip(D::hostToDev, 4, 1),
         {.mismatched = 1, .changedLines = -1}},
        {"answer, data bit 6 ('4' as 't', ignored)",
         flip(D::hostToDev, 4, 7),
         {.lost = 1, .resent = 1, .changedLines = -1}},
        {"answer, start bit (heard as 0x9A)",
         flip(D::hostToDev, 4, 0),
         {.lost = 1, .resent = 1, .changedLines = -1}},
        {"answer, stop bit (rejected)",
         flip(D::hostToDev, 4, 9),
         {.lost = 1, .resent = 1, .framing = 1, .changedLines = -1}},
        {"report digit ('4' as '5')",
         flip(D::devToHost, reportFrame(4, 0), 1),
         {.mismatched = 1, .changedLines = 1}},
        {"report ';'", flip(D::devToHost, reportFrame(4, 1), 1), {.lost = 1, .changedLines = -1}},
        // A digit that stays a digit changes the figure and nothing tells.
        {"report integer part ('0' as '1')",
         flip(D::devToHost, reportFrame(4, 2), 1),
         {.changedLines = 1}},
        {"report '.'", flip(D::devToHost, reportFrame(4, 3), 1), {.lost = 1, .changedLines = -1}},
        {"report fraction digit", flip(D::devToHost, reportFrame(4, 6), 1), {.changedLines = 1}},
        {"report CR", flip(D::devToHost, reportFrame(4, 14), 1), {.lost = 1, .changedLines = -1}},
        {"report LF", flip(D::devToHost, reportFrame(4, 15), 1), {.lost = 1, .changedLines = -1}},
        {"lost ping",
         [](Faulted& f) { f.faults->dropByte(D::devToHost, pingFrame(4)); },
         {.unseen = 1, .changedLines = 1}},
        {"lost answer",
         [](Faulted& f) { f.faults->dropByte(D::hostToDev, 4); },
         {.lost = 1, .resent = 1, .changedLines = -1}},
        {"lost report byte",
         [](Faulted& f) { f.faults->dropByte(D::devToHost, reportFrame(4, 7)); },
         {.lost = 1, .changedLines = -1}},
        {"doubled ping",
         [](Faulted& f) { f.faults->doubleByte(D::devToHost, pingFrame(4)); },
         {.ignored = 1}},
        // The instrument reports twice, the second time from the halted timer.
        {"doubled answer",
         [](Faulted& f) { f.faults->doubleByte(D::hostToDev, 4); },
         {.unexpected = 1, .changedLines = -1}},
        {"doubled report byte",
         [](Faulted& f) { f.faults->doubleByte(D::devToHost, reportFrame(4, 5)); },
         {.lost = 1, .changedLines = -1}},
        {"break of 1 ms in a report line",
         [](Faulted& f) {
             f.faults->atFrame(D::devToHost, reportFrame(4, 5), [&f](Picos t) {
                 f.faults->hold(D::devToHost, {t + 4 * emu::LinkFaults::kBitTime, 1 * kMs, true});
             });
         },
         {.lost = 1, .changedLines = -1}},
        {"break of 1 ms on the answer",
         [](Faulted& f) {
             f.faults->atFrame(D::hostToDev, 4, [&f](Picos t) {
                 f.faults->hold(D::hostToDev, {t, 1 * kMs, true});
             });
         },
         {.lost = 1, .resent = 1, .breaks = 1, .changedLines = -1}},
        // Bytes while the handler writes its line: each is overwritten by the next,
        // the last is acted on after the line.
        {"overrun, two bytes after the answer",
         [](Faulted& f) {
             f.faults->atFrame(D::hostToDev, 4,
                               [&f](Picos t) { f.in.board.farEnd().send("56", t); });
         },
         {.unexpected = 1, .overruns = 1, .changedLines = -1}},
        {"overrun, three bytes after the answer",
         [](Faulted& f) {
             f.faults->atFrame(D::hostToDev, 4,
                               [&f](Picos t) { f.in.board.farEnd().send("567", t); });
         },
         {.unexpected = 1, .overruns = 2, .changedLines = -1}},
    };
    const std::vector<emu::ReportLine> clean = cleanReports();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Faulted f;
        c.inject(f);
        f.in.armAndPress();
        f.run(300 * kMs);
        const auto t = f.in.responder->tally(f.in.board.clock().now());
        const Expect& e = c.expect;
        EXPECT_EQ(t.mismatched, e.mismatched);
        EXPECT_EQ(t.lost, e.lost);
        EXPECT_EQ(t.unexpected, e.unexpected);
        EXPECT_EQ(t.resent, e.resent);
        EXPECT_EQ(t.unseen, e.unseen);
        if (e.ignored) {
            EXPECT_EQ(t.ignored, *e.ignored);
        }
        const auto& r = f.faults->receivers();
        EXPECT_EQ(r.framing, e.framing);
        EXPECT_EQ(r.breaks, e.breaks);
        EXPECT_EQ(r.overruns, e.overruns);
        // No measurement is left hanging: every ping has its report line (the
        // next ping may already be counted while the last line's LF is on the
        // wire; a doubled answer makes a line of its own).
        EXPECT_GE(f.truth.reports, 30u);
        EXPECT_LE(f.pings, f.truth.reports + 2);
        EXPECT_LT(t.longestStall, 80 * kMs);
        if (e.changedLines >= 0) {
            int changed = 0;
            ASSERT_GE(f.in.reports.size(), 30u);
            for (std::size_t k = 0; k < 30; ++k) {
                changed += f.in.reports[k].text != clean[k].text ? 1 : 0;
            }
            EXPECT_EQ(changed, e.changedLines);
        }
        f.expectAnswersB();
    }
}

// Every single fault a measurement can meet: each bit of its ping, its answer
// and its report line turned over, each of those bytes lost or doubled. None
// may leave the instrument where the far end's "S", "B" and answer digits
// cannot bring it back; here the bursts simply go on.
TEST(LinkFault, EverySingleFaultInOneMeasurementIsRecovered) {
    using D = Direction;
    struct One {
        std::string what;
        std::function<void(emu::LinkFaults&)> inject;
    };
    std::vector<One> all;
    std::vector<std::pair<D, std::uint64_t>> frames = {{D::hostToDev, 4}};
    for (unsigned b = 0; b <= 16; ++b) {
        frames.emplace_back(D::devToHost, pingFrame(4) + b);
    }
    for (auto [d, frame] : frames) {
        const std::string where =
            std::string(emu::directionName(d)) + " frame " + std::to_string(frame);
        for (unsigned bit = 0; bit <= 9; ++bit) {
            all.push_back({where + " bit " + std::to_string(bit),
                           [=](emu::LinkFaults& f) { f.flipBit(d, frame, bit); }});
        }
        all.push_back({where + " lost", [=](emu::LinkFaults& f) { f.dropByte(d, frame); }});
        all.push_back({where + " doubled", [=](emu::LinkFaults& f) { f.doubleByte(d, frame); }});
    }
    for (const One& c : all) {
        SCOPED_TRACE(c.what);
        Faulted f;
        c.inject(*f.faults);
        f.in.armAndPress();
        f.run(300 * kMs);
        EXPECT_GE(f.truth.reports, 30u);
        EXPECT_LE(f.pings, f.truth.reports + 2);
        EXPECT_LT(f.in.responder->tally(f.in.board.clock().now()).longestStall, 80 * kMs);
        f.expectAnswersB();
    }
}

TEST(LinkFault, NoisyMinutesNeverLeaveTheInstrumentStuck) {
    emu::FaultPlan plan;
    plan.noise = 1e-3;
    plan.drop = 1e-3;
    plan.dup = 1e-3;
    plan.seed = 11;
    auto f = std::make_unique<Faulted>(plan);
    f->in.armAndPress();
    f->run(180 * emu::kPicosPerSecond);
    const auto t = f->in.responder->tally(f->in.board.clock().now());
    const auto& noise = f->faults->counts(Direction::devToHost);
    EXPECT_GT(noise.noise + f->faults->counts(Direction::hostToDev).noise,
              3'000u);  // about 4,000: the bits sent in 180 s
    // Every answer the far end sent ended as a report, a mismatch or a loss.
    const std::uint64_t sent = f->in.responder->answersSent() + t.resent + t.unseen;
    EXPECT_EQ(sent,
              t.reported + t.mismatched + t.lost + (f->in.responder->awaitingReport() ? 1 : 0));
    // The instrument answered every ping it sent, and the far end saw most of it.
    EXPECT_GT(f->truth.reports, 15'000u);
    EXPECT_LE(f->pings, f->truth.reports + 2);
    EXPECT_LE(t.reported + t.mismatched, f->truth.reports);
    EXPECT_GT(t.reported, f->truth.reports * 8 / 10);
    EXPECT_LT(t.longestStall, 500 * kMs);
    // Once the line is clean again, the instrument takes "B" at once.
    f->faults.reset();
    f->expectAnswersB();
}

}  // namespace
}  // namespace scenario
