// Device time does not depend on how the core is driven: running whole blocks
// (with or without the idle skip) and stepping one instruction at a time must
// put every peripheral access of the real image at the same cycle with the
// same value, through start-up, arming, pings and report lines. Events that
// fall inside a block, read-modify-writes of one register within a block and
// IT blocks are all on this path.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "instrument.h"

namespace scenario {
namespace {

using Accesses = std::vector<emu::Board::AccessRecord>;

// How a run is driven and what of it is compared.
struct Drive {
    bool idleSkip = false;
    bool stepped = false;
    bool writesOnly = false;   // the idle skip leaves out the reads of the loops it skips
    Picos until = 40 * kMs;    // past the first report line
    bool jitter = false;       // a far end whose answers come at varying times
    std::string image = {};    // empty: the image under test
    std::string silicon = {};  // a corner, as --silicon takes it
};

struct Recording {
    Accesses accesses;
    std::vector<std::pair<std::uint8_t, Picos>> received;  // what the far end heard, and when
};

Recording record(const Drive& d) {
    Options o;
    o.idleSkip = d.idleSkip;
    o.image = d.image;
    if (!d.silicon.empty()) {
        emu::applySilicon(d.silicon, o.silicon);
    }
    if (d.jitter) {
        o.turnaround = 100 * kUs;
        o.jitter = 50 * kUs;
        o.seed = 7;
    }
    Instrument in(o);
    if (d.writesOnly) {
        in.board.recordWrites(true);
    } else {
        in.board.recordAccesses(true);
    }
    in.armAndPress();
    if (d.stepped) {
        while (in.board.clock().now() < d.until && !in.board.fault()) {
            in.board.step(1);
        }
    } else {
        in.board.runUntil(d.until);
    }
    EXPECT_FALSE(in.board.fault());
    EXPECT_EQ(in.board.cpu().unplacedAccesses(), 0u);
    if (d.idleSkip && !d.stepped) {
        EXPECT_GT(in.board.cpu().stats().recordSkips, 0u) << "no skip came from a record";
    }
    Recording out;
    for (const auto& a : in.board.accesses()) {
        if (a.time < d.until && (a.write || !d.writesOnly)) {
            out.accesses.push_back(a);
        }
    }
    for (std::size_t i = 0; i < in.received.size(); ++i) {
        if (in.receivedAt[i] < d.until) {
            out.received.emplace_back(in.received[i], in.receivedAt[i]);
        }
    }
    return out;
}

std::string describe(const emu::Board::AccessRecord& a) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s 0x%08X = 0x%X at cycle %llu", a.write ? "write" : "read",
                  a.address, a.value, static_cast<unsigned long long>(a.cycle));
    return buf;
}

void expectSame(const Recording& fast, const Recording& exact) {
    ASSERT_GT(exact.accesses.size(), 100u);
    const std::size_t n = std::min(fast.accesses.size(), exact.accesses.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto &f = fast.accesses[i], &s = exact.accesses[i];
        if (f.cycle != s.cycle || f.address != s.address || f.value != s.value ||
            f.write != s.write) {
            FAIL() << "access " << i << ": fast " << describe(f) << ", exact " << describe(s);
        }
    }
    EXPECT_EQ(fast.accesses.size(), exact.accesses.size());
    EXPECT_EQ(fast.received, exact.received) << "the far end heard other bytes or times";
}

TEST(Stepping, BlocksAndStepsPutEveryAccessAtTheSameCycle) {
    expectSame(record({}), record({.stepped = true}));
}

TEST(Stepping, IdleSkipPutsEveryWriteAtTheSameCycle) {
    expectSame(record({.idleSkip = true, .writesOnly = true}),
               record({.stepped = true, .writesOnly = true}));
}

// The same image moved by a few instructions at a few points: blocks, IT blocks
// and events fall at other places, and must still agree with single steps.
TEST(Stepping, EveryCodeLayoutAgreesWithSingleSteps) {
    const auto images = paddedImagePaths();
    ASSERT_FALSE(images.empty());
    for (const std::string& image : images) {
        SCOPED_TRACE(image);
        expectSame(record({.image = image}), record({.stepped = true, .image = image}));
    }
}

// A byte readable at the middle of its stop bit raises RXIFG there, between
// the two instructions that time falls between, as single steps place it; it
// is the receiver's sample point that delivers it, so that event must stop a
// block as an interrupting one does (an off-chip event waits for the block's end).
TEST(Stepping, AByteReadableAtTheStopBitsMiddleInterruptsAtItsCycle) {
    const Drive blocks{.until = 30 * kMs, .jitter = true, .silicon = "rxifg=stop-mid"};
    Drive stepped = blocks;
    stepped.stepped = true;
    expectSame(record(blocks), record(stepped));
}

// Answers at varying times land anywhere in a block, also inside the loops the
// idle skip runs through: a burst and more against single steps, and a second
// of bursts against plain execution of every busy-wait instruction.
TEST(Stepping, AJitteredFarEndChangesNothingEither) {
    const Drive burst{.idleSkip = true, .writesOnly = true, .until = 120 * kMs, .jitter = true};
    Drive stepped = burst;
    stepped.idleSkip = false;
    stepped.stepped = true;
    expectSame(record(burst), record(stepped));

    const Drive second{.idleSkip = true, .writesOnly = true, .until = 1000 * kMs, .jitter = true};
    Drive plain = second;
    plain.idleSkip = false;
    expectSame(record(second), record(plain));
}

// Stopping a block before the instruction an answer interrupts costs no new
// translation once that instruction has been stopped at before: over seconds of
// answers landing anywhere, Unicorn's translation cache stops growing.
TEST(RunCost, AnswersLandingAnywhereAddNoTranslations) {
    Options o;
    o.turnaround = 100 * kUs;
    o.jitter = 50 * kUs;
    o.seed = 3;
    Instrument in(o);
    in.armAndPress();
    in.board.runUntil(2000 * kMs);
    const emu::Cpu::Stats warm = in.board.cpu().stats();
    in.board.runUntil(6000 * kMs);
    const emu::Cpu::Stats later = in.board.cpu().stats();
    ASSERT_FALSE(in.board.fault());
    EXPECT_GT(later.cuts - warm.cuts, 200u) << "the answers must land inside blocks";
    EXPECT_LE(later.translations - warm.translations, 8u);
}

// This process's peak resident memory in KiB (VmHWM); `reset` starts it over
// from what is resident now.
long peakKib(bool reset = false) {
    if (reset) {
        std::ofstream("/proc/self/clear_refs") << "5";
    }
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// A debugger's steps between runs (stepi, next, a watchpoint's single steps)
// cost no memory to speak of: a few hundred of them, each after a run, keep the
// peak within a few MB of the runs alone. Dropping Unicorn's translations to
// step made it write over its whole 1 GB code buffer at the first step.
TEST(RunCost, StepsBetweenRunsKeepThePeakMemory) {
    Instrument in;
    in.armAndPress();
    in.board.runUntil(20 * kMs);
    const long before = peakKib(true);
    ASSERT_GT(before, 0) << "no VmHWM in /proc/self/status";
    for (int i = 0; i < 300 && !in.board.fault(); ++i) {
        in.board.runFor(37 * kUs);
        ASSERT_EQ(in.board.step(i % 7 + 1), emu::Cpu::Stop::Steps);
    }
    ASSERT_FALSE(in.board.fault()) << in.board.fault()->message;
    EXPECT_LE(peakKib() - before, 64 * 1024) << "KiB of peak memory added by the steps";
}

}  // namespace
}  // namespace scenario
