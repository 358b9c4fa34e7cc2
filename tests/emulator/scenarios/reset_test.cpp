// A chip reset in the middle of the bursts puts every modelled register back
// where a fresh board has it (read without side effects), the core at the
// reset vector with a clean register file, the LED out and the line idle.
// (That the board then runs as a fresh one does is the debugger's reset test.)
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <string>
#include <vector>

#include "instrument.h"

namespace scenario {
namespace {

std::vector<std::string> registers(emu::Board& board) {
    std::vector<std::string> out;
    for (const emu::chip::Block& w : emu::chip::kMemoryMap) {
        if (w.kind != emu::chip::Kind::Model) {
            continue;
        }
        for (std::uint32_t at = w.base; at < w.base + w.size; at += 2) {
            std::uint32_t v = 0;
            board.bus().peek(at, 2, v);
            char line[64];
            std::snprintf(line, sizeof line, "%.*s 0x%08X = 0x%04X",
                          static_cast<int>(w.name.size()), w.name.data(), at, v);
            out.push_back(line);
        }
    }
    return out;
}

TEST(Reset, MidBurstBoardReadsLikeAFreshOne) {
    Instrument fresh;
    Instrument in;
    in.armAndPress();
    in.runUntilReports(2);
    in.runFor(700 * kUs);  // inside the next report line: a frame on the wire, the timer halted
    ASSERT_TRUE(in.board.ledOn());
    ASSERT_TRUE(in.board.reset());

    const auto want = registers(fresh.board), got = registers(in.board);
    ASSERT_EQ(want.size(), got.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i], want[i]);
    }
    for (int r : {UC_ARM_REG_PC, UC_ARM_REG_SP, UC_ARM_REG_R0, UC_ARM_REG_LR, UC_ARM_REG_XPSR,
                  UC_ARM_REG_CONTROL, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_S0,
                  UC_ARM_REG_FPSCR}) {
        EXPECT_EQ(in.board.cpu().reg(r), fresh.board.cpu().reg(r)) << "register " << r;
    }
    EXPECT_FALSE(in.board.ledOn());
    EXPECT_TRUE(in.board.link().tx.level());  // the line idles

    // The old run's frame and timer are gone: the board starts over without a fault.
    in.runFor(5 * kMs);
    EXPECT_FALSE(in.board.fault());
}

}  // namespace
}  // namespace scenario
