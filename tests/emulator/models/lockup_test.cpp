// A fault where HardFault cannot run, on tiny images written straight into
// flash: a fault inside the HardFault handler locks the core up at once; it
// does not enter HardFault again.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <string>
#include <vector>

#include "board.h"

namespace emu::test {
namespace {

constexpr std::uint32_t kMain = 0x100, kHardFaultHandler = 0x140;
constexpr std::uint16_t kUdf = 0xDEFE, kSvc = 0xDF00, kBkpt = 0xBE00, kSelf = 0xE7FE;
constexpr std::uint16_t kVmovS0R0[] = {0xEE00, 0x0A10};  // the FPU is off at reset

void load(Board& board, const std::vector<std::uint16_t>& main,
          const std::vector<std::uint16_t>& handler) {
    const std::uint32_t vectors[16] = {0x20008000, kMain | 1, 0, kHardFaultHandler | 1};
    ASSERT_TRUE(board.writeMemory(0, vectors, sizeof vectors));
    ASSERT_TRUE(board.writeMemory(kMain, main.data(), 2 * main.size()));
    ASSERT_TRUE(board.writeMemory(kHardFaultHandler, handler.data(), 2 * handler.size()));
    ASSERT_TRUE(board.cpu().reset());
}

TEST(Lockup, AFaultInsideHardFaultLocksUp) {
    struct Case {
        const char* what;
        std::vector<std::uint16_t> handler;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"undefined instruction", {kUdf, kSelf}, "undefined instruction at 0x00000140"},
        {"supervisor call", {kSvc, kSelf}, "supervisor call that cannot run"},
        {"breakpoint", {kBkpt, kSelf}, "breakpoint"},
        {"floating point with the FPU off", {kVmovS0R0[0], kVmovS0R0[1], kSelf}, "CPACR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board board;
        load(board, {kUdf, kSelf}, c.handler);  // UsageFault disabled: HardFault
        board.runFor(10'000'000);               // 10 us
        ASSERT_TRUE(board.fault());
        EXPECT_EQ(board.fault()->kind, Fault::Kind::Lockup) << board.fault()->message;
        EXPECT_NE(board.fault()->message.find(c.says), std::string::npos) << board.fault()->message;
        EXPECT_NE(board.fault()->message.find("in HardFault"), std::string::npos)
            << board.fault()->message;
        // HardFault was entered once, from the thread's fault, and is where the core stopped.
        EXPECT_EQ(board.cpu().reg(UC_ARM_REG_IPSR) & 0x1FF, 3u);
        EXPECT_EQ(board.scs().activeCount(), 1u);
        EXPECT_NE(board.scs().hfsr() & (1u << 30), 0u) << "the first fault was forced";
        EXPECT_LT(board.cpu().pc(), kHardFaultHandler + 8) << "no second entry";
    }
}

}  // namespace
}  // namespace emu::test
