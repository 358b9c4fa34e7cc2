// Stopping the board for a debugger changes nothing the far end sees: halts at
// many moments, breakpoints set and cleared while halted (at a block's start and
// inside blocks), register and memory reads, and steps over a breakpoint
// reached leave every byte the far end receives, and its time, as in a run that
// was never stopped.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "debug/board_target.h"
#include "debug/gdb_session.h"
#include "instrument.h"

namespace scenario {
namespace {

TEST(HaltInvariance, FarEndSeesTheSameBytesAtTheSameTimes) {
    constexpr Picos kUntil = 120 * kMs;
    Instrument plain;
    plain.armAndPress();
    plain.runFor(kUntil);
    ASSERT_GE(plain.reports.size(), 12u);

    Instrument in;
    in.armAndPress();
    emu::debug::BoardTarget target(in.board);
    emu::debug::GdbSession session(target);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> gap(5, 300);
    for (Picos t = 0; t < kUntil; t += gap(random) * kUs) {
        in.board.clock().at(t, [&] { in.board.cpu().requestHalt(); });
    }
    const auto handler = in.board.symbolAddress("EUSCIA2_IRQHandler");
    ASSERT_TRUE(handler);
    const auto button = in.board.symbolAddress("PORT1_IRQHandler");
    ASSERT_TRUE(button);
    const std::uint32_t breaks[] = {*handler & ~1u, (*handler & ~1u) + 4, (*button & ~1u) + 2};
    unsigned halts = 0, hits = 0;
    while (in.board.clock().now() < kUntil && !in.board.fault()) {
        if (in.board.cpu().run(kUntil) != emu::Cpu::Stop::Debug) {
            continue;
        }
        ++halts;
        session.handle("g");
        char packet[32];
        std::snprintf(packet, sizeof packet, "m%x,20", in.board.cpu().pc());
        session.handle(packet);
        session.handle("m4000180c,2");  // RXBUF, read without effect
        if (in.board.cpu().breakpointHit()) {
            ++hits;
            in.board.cpu().step(1);  // over it, as the debugger resumes
        }
        const std::uint32_t at = breaks[halts % 3];
        target.insertBreak(emu::debug::BreakKind::Software, at, 2);
        if (halts % 2 == 0) {
            target.removeBreak(emu::debug::BreakKind::Software, breaks[(halts + 1) % 3], 2);
        }
    }
    EXPECT_FALSE(in.board.fault());
    EXPECT_GT(halts, 300u);
    EXPECT_GT(hits, 10u);
    EXPECT_EQ(in.received, plain.received);
    EXPECT_EQ(in.receivedAt, plain.receivedAt);
}

}  // namespace
}  // namespace scenario
