// Faults are visible: an image that ends in Default_Handler, touches unmapped
// memory or never stops its watchdog is reported, and the program's exit
// status and one-line errors follow.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include <unicorn/unicorn.h>

#include "chip_address.h"
#include "direct_stores.h"
#include "emulator_program.h"
#include "instrument.h"

namespace scenario {
namespace {

void patch(Instrument& in, const std::string& symbol, const std::vector<std::uint16_t>& code) {
    const auto at = in.board.symbolAddress(symbol);
    ASSERT_TRUE(at);
    ASSERT_TRUE(in.board.writeMemory(*at & ~1u, code.data(), code.size() * 2));
}

struct FaultCase {
    const char* name;
    std::vector<std::uint16_t> mainCode;
    emu::Fault::Kind kind;
    const char* says;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name << " (says \"" << c.says << "\")";
}

class Faults : public testing::TestWithParam<FaultCase> {};

TEST_P(Faults, AreReportedWithTheExceptionAndAddress) {
    const auto& c = GetParam();
    Instrument in;
    patch(in, "main", c.mainCode);
    in.runFor(10 * kMs);
    ASSERT_TRUE(in.board.fault());
    EXPECT_EQ(in.board.fault()->kind, c.kind);
    EXPECT_NE(in.board.fault()->message.find(c.says), std::string::npos)
        << in.board.fault()->message;
    const auto main = *in.board.symbolAddress("main") & ~1u;
    char where[16];
    std::snprintf(where, sizeof where, "0x%08X",
                  main + 2 * (static_cast<unsigned>(c.mainCode.size()) - 1));
    EXPECT_NE(in.board.fault()->message.find(where), std::string::npos)
        << in.board.fault()->message;
}

INSTANTIATE_TEST_SUITE_P(Image, Faults,
                         testing::Values(
                             // udf #0
                             FaultCase{"UndefinedInstruction",
                                       {0xDE00},
                                       emu::Fault::Kind::DefaultHandler,
                                       "HardFault (exception 3)"},
                             // movs r0, #5; lsls r0, r0, #28; ldr r0, [r0]: a read of 0x50000000
                             FaultCase{"UnmappedRead",
                                       {0x2005, 0x0700, 0x6800},
                                       emu::Fault::Kind::Memory,
                                       "read of unmapped address 0x50000000"},
                             // movs r0, #15; lsls r0, r0, #28; str r0, [r0]: nothing is
                             // mapped above the system area
                             FaultCase{"UnmappedWrite",
                                       {0x200F, 0x0700, 0x6000},
                                       emu::Fault::Kind::Memory,
                                       "write to unmapped address 0xF0000000"},
                             // movs r0, #0; str r0, [r0]: a write to flash
                             FaultCase{"FlashWrite",
                                       {0x2000, 0x6000},
                                       emu::Fault::Kind::Memory,
                                       "write to read-only memory at 0x00000000"}),
                         [](const auto& p) { return std::string(p.param.name); });

// The second call met the undefined instruction written over the routine at
// 0x20008000, not the routine as first stored.
void expectRewrittenRoutineRan(Instrument& in) {
    ASSERT_TRUE(in.board.fault()) << "the overwritten routine ran as first stored";
    EXPECT_EQ(in.board.fault()->kind, emu::Fault::Kind::DefaultHandler);
    EXPECT_NE(in.board.fault()->message.find("0x20008000"), std::string::npos)
        << in.board.fault()->message;
}

// Code the image stores into SRAM runs as stored, also once it was run and
// then overwritten: the second call meets the undefined instruction written
// over the first routine and faults there.
TEST(Faults, CodeRewrittenInSramRunsAsRewritten) {
    Instrument in;
    const std::uint32_t main = *in.board.symbolAddress("main") & ~1u;
    ASSERT_EQ(main % 4, 0u);
    patch(in, "main",
          {
              0x4804,  // ldr r0, =0x20008000
              0x4905,  // ldr r1, =(movs r3, #1; bx lr)
              0x6001,  // str r1, [r0]
              0x1C42,  // adds r2, r0, #1
              0x4790,  // blx r2
              0x4904,  // ldr r1, =(udf #0)
              0x6001,  // str r1, [r0]
              0x4790,  // blx r2
              0xE7FE,  // b .
              0xBF00,  // nop
              0x8000,
              0x2000,  // 0x20008000
              0x2301,
              0x4770,  // movs r3, #1; bx lr
              0xDE00,
              0x0000,  // udf #0
          });
    in.runFor(10 * kMs);
    expectRewrittenRoutineRan(in);
}

// Stores to SRAM skip Unicorn's look for code on pages that have none. A page
// stored to run after run, and so taken for plain data, that then gets code
// and is written over must still run what was written last.
TEST(Faults, CodeOnAPageStoredToBeforeRunsAsRewritten) {
    if (!emu::DirectStores::built()) {
        GTEST_SKIP() << "built without direct stores";
    }
    Instrument in;
    ASSERT_TRUE(in.board.cpu().directStores()) << "this Unicorn's stores all take the slow path";
    const std::uint32_t main = *in.board.symbolAddress("main") & ~1u;
    ASSERT_EQ(main % 4, 0u);
    patch(in, "main",
          {
              0x4807,  // ldr r0, =0x20008000
              0x4908,  // ldr r1, =(movs r3, #1; bx lr)
              0x4E08,  // ldr r6, =0x20009000
              0x6001,  // loop: str r1, [r0]
              0x6835,  // ldr r5, [r6]
              0x2D00,  // cmp r5, #0
              0xD0FB,  // beq loop
              0x1C42,  // adds r2, r0, #1
              0x4790,  // blx r2
              0x4906,  // ldr r1, =(udf #0)
              0x6001,  // str r1, [r0]
              0x4790,  // blx r2
              0xE7FE,  // b .
              0xBF00,  // nop
              0xBF00,  // nop
              0xBF00,  // nop
              0x8000,
              0x2000,  // 0x20008000
              0x2301,
              0x4770,  // movs r3, #1; bx lr
              0x9000,
              0x2000,  // 0x20009000
              0xDE00,
              0x0000,  // udf #0
          });
    const std::uint32_t clear = 0;
    ASSERT_TRUE(in.board.writeMemory(0x20009000, &clear, sizeof clear));
    for (int run = 0; run < 40; ++run) {
        in.runFor(100 * kUs);
    }
    ASSERT_FALSE(in.board.fault()) << in.board.fault()->message;
    ASSERT_GT(in.board.cpu().directStoreEntries(), 0u) << "the page's stores never went direct";
    const std::uint32_t go = 1;
    ASSERT_TRUE(in.board.writeMemory(0x20009000, &go, sizeof go));
    in.runFor(10 * kMs);
    expectRewrittenRoutineRan(in);
}

// The switch leaves the engine alone: no entry is ever touched, and the
// rewritten routine runs all the same.
TEST(Faults, WithoutDirectStoresNoEntryIsTouched) {
    emu::Board::Options o;
    o.directStores = false;
    emu::Board board(o);
    EXPECT_FALSE(board.cpu().directStores());
    std::string error;
    const auto image = emu::ElfImage::load(imagePath(), error);
    ASSERT_TRUE(image && board.load(*image, error)) << error;
    board.runFor(20 * kMs);
    EXPECT_FALSE(board.fault());
    EXPECT_FALSE(board.cpu().directStores());
    EXPECT_EQ(board.cpu().directStoreEntries(), 0u);
}

// A main that returns lands on the start-up's trap right after its call, which
// faults at once instead of leaving the core spinning unseen.
TEST(Faults, ReturnFromMainIsReportedWhereTheStartUpCalledIt) {
    Instrument in;
    const std::uint32_t startUp = *in.board.symbolAddress("_c_int00") & ~1u;
    const std::uint32_t startUpEnd = startUp + *in.board.symbolSize("_c_int00");
    patch(in, "main", {0x4770});  // bx lr
    in.runFor(10 * kMs);
    ASSERT_TRUE(in.board.fault()) << "main returned and nothing was reported";
    EXPECT_EQ(in.board.fault()->kind, emu::Fault::Kind::DefaultHandler);
    const std::string& says = in.board.fault()->message;
    const auto at = says.find("0x");
    ASSERT_NE(at, std::string::npos) << says;
    const auto where = static_cast<std::uint32_t>(std::stoul(says.substr(at + 2, 8), nullptr, 16));
    EXPECT_GE(where, startUp) << says;
    EXPECT_LT(where, startUpEnd) << says;
    std::uint16_t trap = 0;
    in.board.cpu().readMemory(where, &trap, 2);
    EXPECT_EQ(trap, 0xDE00) << "not an undefined instruction at the fault: " << says;
}

TEST(Faults, WatchdogPasswordWrongResetsTheChip) {
    Instrument in;
    const std::uint32_t main = *in.board.symbolAddress("main") & ~1u;
    ASSERT_EQ(main % 4, 0u);
    // ldr r0, =WDT_A CTL; ldr r1, =0x5B80; strh r1, [r0]; b .
    constexpr std::uint32_t ctl = emu::test::registerAt(emu::chip::kWatchdog, emu::WdtA::kCtl);
    patch(in, "main",
          {0x4801, 0x4902, 0x8001, 0xE7FE, emu::test::lowHalf(ctl), emu::test::highHalf(ctl),
           0x5B80, 0x0000});
    in.runFor(10 * kMs);
    ASSERT_TRUE(in.board.fault());
    EXPECT_EQ(in.board.fault()->kind, emu::Fault::Kind::Reset);
    EXPECT_NE(in.board.fault()->message.find("watchdog"), std::string::npos)
        << in.board.fault()->message;
}

// An image that runs the chip outside its limits has a fault, as with an
// exception; allowed, the same run only warns and goes on.
TEST(Faults, RunningTheChipOutsideItsLimitsIsAFaultUnlessAllowed) {
    for (const bool allow : {false, true}) {
        std::vector<std::string> warnings;
        emu::Board board(emu::Board::Options{
            true, true, [&](const std::string& w) { warnings.push_back(w); }, {}, allow});
        std::string error;
        const auto image = emu::ElfImage::load(imagePath(), error);
        ASSERT_TRUE(image && board.load(*image, error)) << error;
        const std::uint32_t main = *board.symbolAddress("main") & ~1u;
        ASSERT_EQ(main % 4, 0u);
        // CS KEY = 0x695A; CS CTL0 = range 4, DCOTUNE 511 (above 32 MHz); b .
        // (CTL0 is the word after KEY: str r1, [r0, #4].)
        constexpr std::uint32_t cs =
            emu::test::registerAt(emu::chip::kClockSystem, emu::ClockSystem::kKey);
        static_assert(emu::ClockSystem::kCtl0 == emu::ClockSystem::kKey + 4);
        const std::uint16_t csLow = emu::test::lowHalf(cs), csHigh = emu::test::highHalf(cs);
        const std::uint16_t code[] = {0x4802, 0x4903, 0x6001, 0x4903, 0x6041, 0xE7FE,
                                      csLow,  csHigh, 0x695A, 0x0000, 0x01FF, 0x0004};
        ASSERT_TRUE(board.writeMemory(main, code, sizeof code));
        board.runFor(5 * kMs);
        if (allow) {
            EXPECT_FALSE(board.fault());
            ASSERT_FALSE(warnings.empty());
            EXPECT_NE(warnings[0].find("outside range 4"), std::string::npos) << warnings[0];
        } else {
            ASSERT_TRUE(board.fault());
            EXPECT_EQ(board.fault()->kind, emu::Fault::Kind::Limit);
            EXPECT_NE(board.fault()->message.find("outside range 4"), std::string::npos)
                << board.fault()->message;
            EXPECT_TRUE(warnings.empty());
        }
    }
}

struct CliCase {
    const char* name;
    std::string args;
    int status;
    const char* says;
};

void PrintTo(const CliCase& c, std::ostream* os) {
    *os << c.name << " (exit " << c.status << ", says \"" << c.says << "\")";
}

class Program : public testing::TestWithParam<CliCase> {};

TEST_P(Program, ExitsWithItsStatusAndOneLine) {
    const auto& c = GetParam();
    const Outcome o = runProgram(c.args);
    EXPECT_EQ(o.status, c.status) << o.output;
    EXPECT_NE(o.output.find(c.says), std::string::npos) << o.output;
    if (c.status == 2) {
        EXPECT_EQ(std::count(o.output.begin(), o.output.end(), '\n'), 1) << o.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Program,
    testing::Values(CliCase{"DefaultRun", imagePath(), 0, "24 report lines: min 0.00108"},
                    CliCase{"UnknownOption", imagePath() + " --frobnicate", 2, "--frobnicate"},
                    CliCase{"MissingImage", "/nonexistent/linkping.elf", 2, "cannot read"},
                    CliCase{"ForeignElf", "/bin/sh", 2, "not a 32-bit little-endian ARM"},
                    CliCase{"NotElf", "/etc/hostname", 2, "not an ELF file"},
                    CliCase{"ImageIsADirectory", "/tmp", 2, "/tmp is a directory"},
                    CliCase{"ImageIsADevice", "/dev/zero", 2, "is not a regular file"},
                    // No hidden limit: an eleven-hour wait for the answer is waited out.
                    CliCase{"LongTurnaround", imagePath() + " --turnaround 40000s --reports 1", 0,
                            "1 report lines"},
                    CliCase{"TurnaroundPastTheEndOfTime", imagePath() + " --turnaround 600h", 2,
                            "--turnaround 600h: must be at most 500h"},
                    CliCase{"BadEvent", imagePath() + " --at 1ms jump", 2, "jump"},
                    CliCase{"BadTime", imagePath() + " --at soon press", 2, "soon"},
                    CliCase{"BadFarEnd", imagePath() + " --far-end chatty", 2, "chatty"},
                    CliCase{"BadSiliconKey", imagePath() + " --silicon volts=3", 2,
                            "unknown --silicon key 'volts'"},
                    CliCase{"BadSiliconValue", imagePath() + " --silicon sram=zero,p1ies=2", 2,
                            "p1ies takes 0, 1 or random"}),
    [](const auto& p) { return std::string(p.param.name); });

// On a chip whose button edge select comes up rising: a press held for 50 ms
// starts the bursts at the press; and with a slow pull-up as well, arming
// without a press sends nothing but the echo.
TEST(Program, ButtonCornersOfTheChip) {
    const Outcome held = runProgram(imagePath() +
                                    " --silicon p1ies=0 --at 1ms send:B --at 2ms press --at 52ms "
                                    "release --raw --for 3ms");
    EXPECT_EQ(held.status, 0);
    EXPECT_EQ(held.output, std::string("B\x01")) << "the first ping follows the press";
    const Outcome unpressed = runProgram(
        imagePath() + " --silicon p1ies=0,pullup-rise=50us --at 1ms send:B --raw --for 30ms");
    EXPECT_EQ(unpressed.status, 0);
    EXPECT_EQ(unpressed.output, "B");
}

TEST(Program, RawWritesExactlyTheInstrumentsBytes) {
    const Outcome o = runProgram(imagePath() + " --raw --reports 2");
    ASSERT_EQ(o.status, 0);
    ASSERT_GE(o.output.size(), 2u + 16 + 1 + 16);
    EXPECT_EQ(o.output.substr(0, 3), std::string("B\x01"
                                                 "1",
                                                 3));
    EXPECT_EQ(o.output.substr(18, 2), std::string("\x02"
                                                  "2",
                                                  2));
    EXPECT_EQ(o.output.find("report lines"), std::string::npos);
}

}  // namespace
}  // namespace scenario
