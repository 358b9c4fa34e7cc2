// The clock's event queue: order, events run late at their own time, what each
// kind of event tells the processor, and event places across a rate change.
#include <gtest/gtest.h>

#include <vector>

#include "clock.h"

namespace emu {
namespace {

constexpr Picos kNs = 1000, kUs = 1000 * kNs;

TEST(Clock, EventRunLateSeesItsOwnTimeAndSchedulesFromIt) {
    Clock clock(30'000'000.0);
    std::vector<Picos> seen;
    clock.at(1'000'000, [&] {
        seen.push_back(clock.now());
        clock.after(500, [&] { seen.push_back(clock.now()); });
    });
    clock.advanceCycles(300);  // 10 us: both events are overdue
    clock.runDue();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], 1'000'000u);
    EXPECT_EQ(seen[1], 1'000'500u);
    EXPECT_GT(clock.now(), 1'000'500u);  // outside an event, now() is the processor's time again
}

TEST(Clock, OnlyEventsThatMayInterruptBoundTheProcessorAndOnlyVisibleOnesCount) {
    Clock clock(30'000'000.0);
    const auto nothing = [] {};
    clock.at(1 * kUs, nothing, Clock::Effect::offChip);
    clock.at(2 * kUs, nothing, Clock::Effect::registersOnly);
    const auto interrupting = clock.at(3 * kUs, nothing);
    clock.at(4 * kUs, nothing);
    EXPECT_EQ(clock.nextEventTime(), Picos{1 * kUs});
    EXPECT_EQ(clock.nextInterruptingEventTime(), Picos{3 * kUs});
    clock.cancel(interrupting);
    EXPECT_EQ(clock.nextInterruptingEventTime(), Picos{4 * kUs});

    clock.advanceTo(2500 * kNs);
    EXPECT_EQ(clock.runDue(), 1u) << "the wire-only event is not seen by the processor";
    clock.advanceTo(10 * kUs);
    EXPECT_EQ(clock.runDue(), 1u);
    EXPECT_FALSE(clock.nextEventTime());
}

TEST(Clock, CancelledEventsBehindALiveOneDoNotPileUp) {
    Clock clock(30'000'000.0);
    int ran = 0;
    clock.at(10 * kUs, [&] { ++ran; });  // pending the whole time
    for (int k = 0; k < 10'000; ++k) {
        // A timer restarted again and again: its wrap, far ahead, is cancelled each time.
        clock.cancel(clock.at(3600 * emu::kPicosPerSecond + k, [&] { ran += 100; }));
    }
    EXPECT_LT(clock.queued(), 100u);
    clock.advanceTo(7200 * emu::kPicosPerSecond);
    clock.runDue();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(clock.queued(), 0u);
}

TEST(Clock, EqualTimesKeepOrderAndARateChangeKeepsPlaces) {
    Clock clock(3'000'000.0);
    std::vector<int> order;
    // A place taken before the second event and used after it still comes first.
    const Clock::Place early = clock.reserve();
    clock.at(2'000'000'000, [&] { order.push_back(1); });  // 2 ms
    clock.at(2'000'000'000, [&] { order.push_back(2); });
    clock.at(
        2'000'000'000, early, [&] { order.push_back(0); }, Clock::Effect::offChip);
    clock.advanceCycles(300);  // 100 us at 3 MHz
    clock.setMclkHz(30'000'000.0);
    // 1.9 ms remain: 57,000 cycles at 30 MHz.
    EXPECT_EQ(clock.cyclesUntil(*clock.nextEventTime()), 57'000u);
    clock.advanceCycles(57'000);
    clock.runDue();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// A waiting processor lets invisible events run ahead of it, in order, but never
// past an event it can see: the ones those events schedule included.
TEST(Clock, InvisibleEventsRunAheadOnlyBeforeTheNextVisibleOne) {
    Clock clock(30'000'000.0);
    std::vector<Picos> ran;
    const auto note = [&] { ran.push_back(clock.now()); };
    clock.at(
        1 * kUs,
        [&] {
            note();
            clock.at(3 * kUs, note, Clock::Effect::registersOnly);  // scheduled while ahead
        },
        Clock::Effect::offChip);
    clock.at(2 * kUs, note, Clock::Effect::offChip);
    clock.at(4 * kUs, note, Clock::Effect::offChip);
    clock.at(5 * kUs, note);

    EXPECT_EQ(clock.runInvisibleAhead(10 * kUs), Picos{1 * kUs});
    EXPECT_EQ(clock.runInvisibleAhead(1500 * kNs), std::nullopt) << "the bound holds it back";
    EXPECT_EQ(clock.runInvisibleAhead(10 * kUs), Picos{2 * kUs});
    EXPECT_EQ(clock.runInvisibleAhead(10 * kUs), std::nullopt) << "the event at 3 us is seen";
    EXPECT_EQ(ran, (std::vector<Picos>{1 * kUs, 2 * kUs}));
    EXPECT_EQ(clock.now(), 0u) << "the processor has not moved";
    EXPECT_EQ(clock.nextVisibleEventTime(), Picos{3 * kUs});

    clock.advanceTo(10 * kUs);
    EXPECT_EQ(clock.runDue(), 2u);
    EXPECT_EQ(ran, (std::vector<Picos>{1 * kUs, 2 * kUs, 3 * kUs, 4 * kUs, 5 * kUs}));
}

// The processor keeps what it derived from the visible events until the
// visible generation moves: every change of those events or of the rate moves
// it, and off-chip events alone never do.
TEST(Clock, VisibleGenerationMovesWithWhatTheProcessorCanSee) {
    Clock clock(30'000'000.0);
    const auto nothing = [] {};
    std::uint64_t seen = clock.visibleGeneration();
    const auto moved = [&] {
        const bool m = clock.visibleGeneration() != seen;
        seen = clock.visibleGeneration();
        return m;
    };
    clock.at(1 * kUs, nothing, Clock::Effect::offChip);
    EXPECT_FALSE(moved()) << "off-chip event scheduled";
    clock.runInvisibleAhead(10 * kUs);
    EXPECT_FALSE(moved()) << "off-chip event run";
    clock.at(2 * kUs, nothing, Clock::Effect::registersOnly);
    EXPECT_TRUE(moved()) << "register event scheduled";
    const auto loud = clock.at(3 * kUs, nothing);
    EXPECT_TRUE(moved()) << "interrupting event scheduled";
    clock.cancel(loud);
    EXPECT_TRUE(moved()) << "interrupting event cancelled";
    clock.setMclkHz(3'000'000.0);
    EXPECT_TRUE(moved()) << "rate changed";
    clock.advanceTo(5 * kUs);
    clock.runDue();
    EXPECT_TRUE(moved()) << "register event run";
}

}  // namespace
}  // namespace emu
