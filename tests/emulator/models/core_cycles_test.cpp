// What the core's work costs in MCLK cycles, on tiny images written straight
// into flash: exception entry, return and tail-chain, floating-point frames
// saved at once or lazily, and flash wait states per bank.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <map>
#include <vector>

#include "board.h"
#include "chip_address.h"

namespace emu::test {
namespace {

constexpr std::uint32_t kMain = 0x100, kHandler = 0x140, kPendSvHandler = 0x180;
constexpr std::uint32_t kIcsr = registerAt(chip::kSystemControl, SystemControl::kIcsr);
constexpr std::uint32_t kRdCtl = registerAt(chip::kFlashController, Flctl::kBank0RdCtl);

// Thumb encodings.
constexpr std::uint16_t kSvc = 0xDF00, kBxLr = 0x4770, kSelf = 0xE7FE, kNop = 0xBF00;
constexpr std::uint16_t kVmovS0R0[] = {0xEE00, 0x0A10}, kVmovS1R0[] = {0xEE00, 0x0A90};

struct Image {
    std::map<std::uint32_t, std::vector<std::uint16_t>> code;  // by address
    std::map<std::uint32_t, std::uint32_t> words;              // literals

    void load(Board& board) const {
        const std::uint32_t vectors[16] = {
            0x20008000, kMain | 1,          0, 0, 0, 0, 0, 0, 0, 0, 0, kHandler | 1, 0,
            0,          kPendSvHandler | 1, 0};
        ASSERT_TRUE(board.writeMemory(0, vectors, sizeof vectors));
        for (const auto& [at, halfwords] : code) {
            ASSERT_TRUE(board.writeMemory(at, halfwords.data(), 2 * halfwords.size()));
        }
        for (const auto& [at, w] : words) {
            ASSERT_TRUE(board.writeMemory(at, &w, 4));
        }
        ASSERT_TRUE(board.cpu().reset());
    }
};

std::vector<std::uint16_t> join(std::initializer_list<std::vector<std::uint16_t>> parts) {
    std::vector<std::uint16_t> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

std::uint32_t ipsr(Board& board) {
    return board.cpu().reg(UC_ARM_REG_IPSR) & 0x1FF;
}

// Cycles of one single step.
std::uint64_t stepCycles(Board& board) {
    const std::uint64_t before = board.clock().cycles();
    board.step(1);
    EXPECT_FALSE(board.fault()) << board.fault()->message;
    return board.clock().cycles() - before;
}

// An SVC from thread mode into a handler and back: the step that runs the SVC
// costs it and the entry; the handler's steps cost its instructions and the
// return. A floating-point context in thread mode stacks the extended frame.
TEST(CoreCycles, ExceptionEntryAndReturn) {
    struct Case {
        const char* what;
        bool threadFp;          // thread mode used the FPU: the extended frame
        bool lazy;              // FPCCR.LSPEN
        bool handlerFp;         // the handler's first instruction is a floating-point one
        unsigned waits;         // flash wait states: on each fetch and on the vector read
        std::uint64_t entry;    // the SVC and the entry
        std::uint64_t handler;  // the handler's instructions and the return
    };
    for (const Case c : {
             Case{"basic frame", false, true, false, 0, 1 + 12, 1 + 10},
             Case{"basic frame, two wait states", false, true, false, 2, 3 + 12 + 2, 3 + 10},
             Case{"basic frame, handler uses the FPU", false, true, true, 0, 1 + 12, 2 + 10},
             Case{"lazy extended frame, never saved", true, true, false, 0, 1 + 12, 1 + 10},
             Case{"lazy extended frame, saved at the handler's first FP instruction", true, true,
                  true, 0, 1 + 12, 2 + 17 + 10 + 17},
             Case{"extended frame saved at entry", true, false, false, 0, 1 + 12 + 17, 1 + 10 + 17},
             Case{"extended frame saved at entry, handler uses the FPU", true, false, true, 0,
                  1 + 12 + 17, 2 + 10 + 17},
         }) {
        SCOPED_TRACE(c.what);
        Board board;
        Image image;
        image.code[kMain] = c.threadFp ? join({{kVmovS0R0[0], kVmovS0R0[1]}, {kSvc, kSelf}})
                                       : std::vector<std::uint16_t>{kSvc, kSelf};
        image.code[kHandler] = c.handlerFp ? join({{kVmovS1R0[0], kVmovS1R0[1]}, {kBxLr}})
                                           : std::vector<std::uint16_t>{kBxLr};
        image.load(board);
        board.scs().write(SystemControl::kCpacr, 4, 0xFu << 20);
        board.scs().write(SystemControl::kFpccr, 4, c.lazy ? 0xC0000000u : 0x80000000u);
        board.flctl().write(Flctl::kBank0RdCtl, 4, c.waits << 12);
        if (c.threadFp) {
            stepCycles(board);
        }
        EXPECT_EQ(stepCycles(board), c.entry);
        ASSERT_EQ(ipsr(board), 11u) << "in the SVC handler";
        std::uint64_t handler = 0;
        while (ipsr(board) != 0 && !board.fault()) {
            handler += stepCycles(board);
        }
        EXPECT_EQ(handler, c.handler);
        EXPECT_EQ(board.cpu().pc(), kMain + (c.threadFp ? 6u : 2u));
        EXPECT_EQ(board.cpu().instructions(),
                  c.threadFp ? (c.handlerFp ? 4u : 3u) : (c.handlerFp ? 3u : 2u))
            << "instructions stay instructions";
    }
}

// An SVC handler that pends PendSV (same priority, so it waits) returns
// straight into the PendSV handler: 6 cycles instead of a return and an entry.
// The PendSV handler's own return then unstacks the one frame.
TEST(CoreCycles, AReturnIntoAPendingExceptionTailChains) {
    Board board;
    Image image;
    image.code[kMain] = {kSvc, kSelf};
    // ldr r0, =ICSR; ldr r1, =PENDSVSET; str r1, [r0]; bx lr
    image.code[kHandler] = {0x4801, 0x4902, 0x6001, kBxLr};
    image.words[kHandler + 8] = kIcsr;
    image.words[kHandler + 12] = 1u << 28;
    image.code[kPendSvHandler] = {kBxLr};
    image.load(board);

    EXPECT_EQ(stepCycles(board), 1u + 12);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(stepCycles(board), 1u);
    }
    EXPECT_EQ(stepCycles(board), 1u + 6) << "bx lr and the tail-chain";
    EXPECT_EQ(ipsr(board), 14u) << "in the PendSV handler";
    EXPECT_EQ(stepCycles(board), 1u + 10);
    EXPECT_EQ(ipsr(board), 0u);
    EXPECT_EQ(board.cpu().pc(), kMain + 2);
    EXPECT_EQ(board.cpu().reg(UC_ARM_REG_SP), 0x20008000u) << "one frame, unstacked once";
}

// A loop of three instructions and a literal load: each fetch and the literal
// read cost the wait states of the bank they come from, in single steps and
// in block runs alike.
TEST(CoreCycles, FlashWaitStatesOfTheBankTheCodeRunsFrom) {
    struct Case {
        std::uint32_t loop;  // where the loop lies
        unsigned waits0, waits1;
        std::uint64_t iteration;
    };
    for (const Case c : {Case{0x100, 0, 0, 3}, Case{0x100, 1, 0, 3 + 4}, Case{0x100, 2, 0, 3 + 8},
                         Case{0x100, 1, 2, 3 + 4}, Case{0x20100, 1, 2, 3 + 8}}) {
        SCOPED_TRACE("loop at " + std::to_string(c.loop) + ", wait states " +
                     std::to_string(c.waits0) + "/" + std::to_string(c.waits1));
        for (const bool steps : {true, false}) {
            SCOPED_TRACE(steps ? "single steps" : "block run");
            Board board;
            Image image;
            // loop: ldr r0, [pc, #4]; adds r1, #1; b loop; nop; .word
            image.code[c.loop] = {0x4801, 0x3101, 0xE7FC, kNop};
            image.words[c.loop + 8] = 0x12345678;
            image.load(board);
            const std::uint32_t pc = c.loop;
            board.cpu().writeReg(UC_ARM_REG_PC, &pc);
            board.flctl().write(Flctl::kBank0RdCtl, 4, c.waits0 << 12);
            board.flctl().write(Flctl::kBank1RdCtl, 4, c.waits1 << 12);
            const std::uint64_t start = board.clock().cycles();
            if (steps) {
                board.step(3 * 20);
            } else {
                // The run ends at the first instruction boundary after its deadline.
                board.runFor(50 * kPicosPerSecond / 1'000'000);
                while (board.cpu().pc() != c.loop && !board.fault()) {
                    board.step(1);
                }
            }
            ASSERT_FALSE(board.fault()) << board.fault()->message;
            ASSERT_EQ(board.cpu().pc(), c.loop);
            const std::uint64_t iterations = board.cpu().reg(UC_ARM_REG_R1);
            EXPECT_GT(iterations, 10u);
            EXPECT_EQ(board.clock().cycles() - start, iterations * c.iteration);
            EXPECT_EQ(board.cpu().instructions(), 3 * iterations);
        }
    }
}

// Raising the wait states takes effect at the instruction that writes them:
// the peripheral accesses after it land where the new cost puts them.
TEST(CoreCycles, WaitStatesFollowTheRegisterWithinABlock) {
    for (const bool steps : {true, false}) {
        SCOPED_TRACE(steps ? "single steps" : "block run");
        Board board;
        Image image;
        // ldr r0, =RDCTL; ldr r1, =WAIT 2; ldr r2, [r0]; str r1, [r0]; nop; nop; ldr r2, [r0]; b .
        image.code[kMain] = {0x4803, 0x4904, 0x6802, 0x6001, kNop, kNop, 0x6802, kSelf};
        image.words[kMain + 0x10] = kRdCtl;
        image.words[kMain + 0x14] = 2u << 12;
        image.load(board);
        board.recordAccesses(true);
        const std::uint64_t start = board.clock().cycles();
        if (steps) {
            board.step(8);
        } else {
            board.runFor(20 * kPicosPerSecond / 1'000'000);
        }
        ASSERT_FALSE(board.fault()) << board.fault()->message;
        std::vector<std::uint64_t> at;
        for (const auto& a : board.accesses()) {
            if (a.address == kRdCtl) {
                at.push_back(a.cycle - start);
            }
        }
        // Two loads at no wait states; the read, then the write at once after
        // it; the writing instruction and the two after it at two each.
        EXPECT_EQ(at, (std::vector<std::uint64_t>{2, 3, 3 + 3 * 3}));
    }
}

}  // namespace
}  // namespace emu::test
