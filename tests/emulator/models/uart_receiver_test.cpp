// The UART receiver's start bit: a falling edge the line takes back before the
// start bit's middle is a glitch and the hunt goes on; a change at the middle
// itself comes after the sample.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "clock.h"
#include "link.h"

namespace emu {
namespace {

constexpr double kRate = 24000.0;
const Picos kBit = static_cast<Picos>(1e12 / kRate + 0.5);

struct Line {
    Clock clock{3'000'000.0};
    Wire wire{"RX"};
    std::vector<ReceivedFrame> frames;
    UartReceiver rx{clock, wire, [] { return uniformTiming(UartFormat{}, kRate); },
                    [this](const ReceivedFrame& f) { frames.push_back(f); },
                    UartReceiver::Seen::byNobody};

    // The line changes at these times, each in an event of its own.
    void drive(const std::vector<std::pair<Picos, bool>>& changes) {
        for (auto [t, level] : changes) {
            clock.at(
                t, [this, t, level] { wire.set(level, t); }, Clock::Effect::offChip);
        }
    }
    void runTo(Picos t) {
        clock.advanceTo(t);
        clock.runDue();
    }
};

TEST(UartReceiver, StartBitGlitchesResumeTheHuntAndChangesAtTheMiddleComeAfterIt) {
    const Picos t0 = 10 * kBit;
    const Picos middle = t0 + kBit / 2;
    struct Case {
        const char* name;
        std::vector<std::pair<Picos, bool>> changes;  // after the falling edge at t0
        bool frame;                                   // the start bit is taken
        // Changes scheduled only after the start edge has come, as a sender
        // reacting to the line would.
        std::vector<std::pair<Picos, bool>> later = {};
    };
    const Case cases[] = {
        {"back high before the middle", {{t0 + kBit / 4, true}}, false},
        {"back high at the middle", {{middle, true}}, true},
        {"high and low again before the middle",
         {{t0 + kBit / 4, true}, {t0 + kBit / 3, false}, {t0 + kBit, true}},
         true},
        {"a whole start bit", {{t0 + kBit, true}}, true},
        {"a glitch, then a new start edge at its middle",
         {{t0 + kBit / 4, true}},
         true,
         {{middle, false}, {middle + kBit, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Line line;
        line.drive({{t0, false}});
        line.drive(c.changes);
        line.clock.at(
            t0 + kBit / 8, [&] { line.drive(c.later); }, Clock::Effect::offChip);
        line.runTo(t0 + 12 * kBit);
        if (c.frame) {
            ASSERT_EQ(line.frames.size(), 1u);
            EXPECT_EQ(line.frames[0].data, 0xFF);
            EXPECT_FALSE(line.frames[0].framingError);
        } else {
            EXPECT_TRUE(line.frames.empty());
            EXPECT_FALSE(line.rx.busy());
        }
        // Whatever came before, the next frame (0x55: start, then 1 0 1 0 ...) is read whole.
        const Picos t1 = t0 + 20 * kBit;
        std::vector<std::pair<Picos, bool>> frame;
        for (unsigned k = 0; k < 10; ++k) {
            frame.push_back({t1 + k * kBit, k % 2 == 1});
        }
        line.drive(frame);
        line.runTo(t1 + 12 * kBit);
        ASSERT_EQ(line.frames.size(), c.frame ? 2u : 1u);
        EXPECT_EQ(line.frames.back().data, 0x55);
        EXPECT_FALSE(line.frames.back().framingError);
    }
}

}  // namespace
}  // namespace emu
