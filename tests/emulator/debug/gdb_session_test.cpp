// The session against a fake target: every packet gdb sends to a bare-metal
// target gets the answer gdb expects, and malformed ones get an error, never a
// crash or a wrong write.
#include "debug/gdb_session.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "debug/rsp_packet.h"
#include "debug/target_description.h"

namespace emu::debug {
namespace {

struct FakeTarget : Target {
    static constexpr std::uint32_t kBase = 0x1000, kSize = 0x100;
    std::map<unsigned, std::uint64_t> regs;
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(kSize, 0);
    std::vector<std::string> breaks;
    int steps = 0;

    std::optional<std::uint64_t> readRegister(unsigned n) override {
        if (n == regNumber(CoreRegister::Psp)) {
            return std::nullopt;  // shown as unavailable
        }
        return regs[n];
    }
    bool writeRegister(unsigned n, std::uint64_t v) override {
        regs[n] = v;
        return true;
    }
    std::vector<std::uint8_t> readMemory(std::uint32_t a, std::size_t n) override {
        std::vector<std::uint8_t> out;
        for (std::size_t i = 0; i < n && a + i - kBase < kSize; ++i) {
            out.push_back(memory[a + i - kBase]);
        }
        return out;
    }
    bool writeMemory(std::uint32_t a, const std::vector<std::uint8_t>& data) override {
        if (a - kBase >= kSize || data.size() > kSize - (a - kBase)) {
            return false;
        }
        std::copy(data.begin(), data.end(), memory.begin() + (a - kBase));
        return true;
    }
    bool insertBreak(BreakKind k, std::uint32_t a, std::uint32_t len) override {
        breaks.push_back("+" + std::to_string(static_cast<unsigned>(k)) + "@" + std::to_string(a) +
                         "/" + std::to_string(len));
        return a != 0;
    }
    bool removeBreak(BreakKind k, std::uint32_t a, std::uint32_t len) override {
        breaks.push_back("-" + std::to_string(static_cast<unsigned>(k)) + "@" + std::to_string(a) +
                         "/" + std::to_string(len));
        return true;
    }
    StopEvent step() override {
        ++steps;
        return {};
    }
    std::string memoryMap() override { return map; }
    bool flashErase(std::uint32_t a, std::uint32_t len) override {
        flash.push_back("erase " + std::to_string(a) + "/" + std::to_string(len));
        return a % 0x1000 == 0;
    }
    bool flashWrite(std::uint32_t a, const std::vector<std::uint8_t>& data) override {
        flash.push_back("write " + std::to_string(a) + ":" + std::string(data.begin(), data.end()));
        return true;
    }
    bool flashDone() override {
        flash.push_back("done");
        return true;
    }
    std::string map;
    std::vector<std::string> flash;
    bool monitor(const std::string& command, std::string& output) override {
        if (command == "led") {
            output = "LED off\n";
            return true;
        }
        output = "unknown command: " + command + "\n";
        return false;
    }
};

class Session : public ::testing::Test {
  protected:
    FakeTarget target;
    GdbSession session{target};

    std::string ask(const std::string& packet) {
        auto r = session.handle(packet);
        EXPECT_EQ(r.replies.size(), 1u) << packet;
        return r.replies.empty() ? "" : r.replies.back();
    }
};

TEST_F(Session, AnnouncesFeaturesAndServesTheTargetDescriptionInPieces) {
    const std::string features =
        ask("qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=i386");
    for (const char* f : {"PacketSize=", "qXfer:features:read+", "QStartNoAckMode+", "swbreak+"}) {
        EXPECT_NE(features.find(f), std::string::npos) << f;
    }
    std::string xml;
    for (bool last = false; !last;) {
        char packet[64];
        std::snprintf(packet, sizeof packet, "qXfer:features:read:target.xml:%zx,100", xml.size());
        const std::string part = ask(packet);
        ASSERT_FALSE(part.empty());
        ASSERT_TRUE(part[0] == 'm' || part[0] == 'l');
        xml += part.substr(1);  // the description holds no byte that needs escaping
        last = part[0] == 'l';
    }
    EXPECT_EQ(xml, targetXml());
    for (const char* f : {"org.gnu.gdb.arm.m-profile", "org.gnu.gdb.arm.vfp", "\"xpsr\"",
                          "\"basepri\"", "\"faultmask\"", "\"control\"", "\"d15\"", "\"fpscr\""}) {
        EXPECT_NE(xml.find(f), std::string::npos) << f;
    }
    EXPECT_EQ(ask("qXfer:features:read:other.xml:0,100"), "E00");
    EXPECT_EQ(ask("QStartNoAckMode"), "OK");
    EXPECT_TRUE(session.noAck());
}

TEST_F(Session, RegistersInTheDescriptionsOrderAndSizes) {
    target.regs[regNumber(CoreRegister::Pc)] = 0x1234;
    target.regs[regNumber(CoreRegister::D0)] = 0x4008000000000000ull;  // 3.0
    const std::string all = ask("g");
    unsigned digits = 0;
    for (const auto& r : registers()) {
        digits += r.bits / 4;
    }
    ASSERT_EQ(all.size(), digits);
    EXPECT_EQ(all.substr(15 * 8, 8), "34120000");
    EXPECT_EQ(all.substr(18 * 8, 8), "xxxxxxxx");  // psp unavailable
    EXPECT_EQ(ask("p17"), "0000000000000840");     // d0, register 0x17
    EXPECT_EQ(ask("P17=000000000000f03f"), "OK");
    EXPECT_EQ(target.regs[regNumber(CoreRegister::D0)], 0x3FF0000000000000ull);
    EXPECT_EQ(ask("P0=78563412"), "OK");
    EXPECT_EQ(target.regs[0], 0x12345678u);

    // G writes what is given and skips what is marked unknown.
    std::string g = all;
    g.replace(0, 8, "01000000");
    EXPECT_EQ(ask("G" + g), "OK");
    EXPECT_EQ(target.regs[0], 1u);

    for (const char* bad :
         {"p28", "pzz", "p", "P0=1234", "P0", "P99=00000000", "P0=zz112233", "G0011"}) {
        EXPECT_EQ(ask(bad), "E01") << bad;
    }
    EXPECT_EQ(target.regs[0], 1u);
}

TEST_F(Session, MemoryReadAndWriteInHexAndBinary) {
    EXPECT_EQ(ask("M1000,4:deadbeef"), "OK");
    EXPECT_EQ(ask("m1000,4"), "deadbeef");
    EXPECT_EQ(ask("m10fe,8"), "0000");  // what can be read, up to the end
    EXPECT_EQ(ask(std::string("X1004,3:}\x03*") + "\x7d\x5d"), "E01");  // 4 bytes given, 3 said
    EXPECT_EQ(ask("X1004,4:" + std::string("#}*$")), "OK");
    EXPECT_EQ(ask("m1004,4"), "237d2a24");
    EXPECT_EQ(ask("X1004,0:"), "OK");  // gdb's probe for X
    for (const char* bad : {"m", "m1000", "mzz,4", "m1000,", "m2000,4", "M1000,2:abc",
                            "M1000,2:abcdef", "M1000,2", "Mfffffffff,1:00", "M2000,1:00"}) {
        EXPECT_EQ(ask(bad), "E01") << bad;
    }
    EXPECT_EQ(ask("m1000,4"), "deadbeef");
}

TEST_F(Session, BreakpointsAndWatchpointsReachTheTarget) {
    EXPECT_EQ(ask("Z0,1f0,2"), "OK");
    EXPECT_EQ(ask("Z1,1f0,2"), "OK");
    EXPECT_EQ(ask("Z2,20000000,4"), "OK");
    EXPECT_EQ(ask("Z3,20000000,1"), "OK");
    EXPECT_EQ(ask("z4,20000000,4"), "OK");
    EXPECT_EQ(ask("Z0,0,2"), "E01");           // the target refuses
    EXPECT_EQ(ask("Z5,1f0,2"), "");            // unknown kind: not supported
    EXPECT_EQ(ask("Z0,1f0,2;X2,abcd"), "OK");  // conditions are not taken, the breakpoint is
    for (const char* bad : {"Z0,1f0", "Z0,,2", "Z0,1f0,0", "Z", "Z0"}) {
        EXPECT_EQ(ask(bad), bad[1] == '0' && std::string(bad).size() > 2 ? "E01" : "") << bad;
    }
    const std::vector<std::string> expected = {"+0@496/2",       "+1@496/2",       "+2@536870912/4",
                                               "+3@536870912/1", "-4@536870912/4", "+0@0/2",
                                               "+0@496/2"};
    EXPECT_EQ(target.breaks, expected);
}

TEST_F(Session, RunControlAndStopReplies) {
    ask("qSupported:swbreak+;hwbreak+");
    EXPECT_EQ(ask("vCont?"), "vCont;c;C;s;S");
    EXPECT_EQ(ask("vCont;s:1;c"), "T05");
    EXPECT_EQ(ask("s"), "T05");
    EXPECT_EQ(target.steps, 2);

    auto r = session.handle("vCont;c");
    EXPECT_TRUE(r.replies.empty());
    EXPECT_EQ(r.action, GdbSession::Action::Continue);
    r = session.handle("c1f0");
    EXPECT_EQ(r.action, GdbSession::Action::Continue);
    EXPECT_EQ(target.regs[regNumber(CoreRegister::Pc)], 0x1f0u);
    EXPECT_EQ(session.handle("C05;200").action, GdbSession::Action::Continue);
    EXPECT_EQ(target.regs[regNumber(CoreRegister::Pc)], 0x200u);
    EXPECT_EQ(ask("cxyz"), "E01");
    EXPECT_EQ(ask("vCont;r10,20"), "E01");

    StopEvent watch{StopEvent::Why::Watchpoint, 5, BreakKind::Read, 0x2000000c};
    EXPECT_EQ(session.stopReply(watch), "T05rwatch:2000000c;");
    EXPECT_EQ(ask("?"), "T05rwatch:2000000c;");
    EXPECT_EQ(session.stopReply({StopEvent::Why::Breakpoint, 5, BreakKind::Hardware}),
              "T05hwbreak:;");
    EXPECT_EQ(session.stopReply({StopEvent::Why::Signal, 2}), "T02");
    StopEvent exited{StopEvent::Why::Exited};
    exited.exitCode = 1;
    EXPECT_EQ(session.stopReply(exited), "W01");

    EXPECT_EQ(session.handle("D").action, GdbSession::Action::Detach);
    EXPECT_EQ(session.handle("k").action, GdbSession::Action::Kill);
    EXPECT_TRUE(session.handle("k").replies.empty());
}

TEST_F(Session, MonitorCommandsAnswerOnTheConsole) {
    auto r = session.handle("qRcmd," + toHex(std::string("led")));
    ASSERT_EQ(r.replies.size(), 2u);
    EXPECT_EQ(r.replies[0], "O" + toHex(std::string("LED off\n")));
    EXPECT_EQ(r.replies[1], "OK");
    // A failed command: the reason on the console and OK, which gdb takes
    // without an error of its own (any E reply would end a command file).
    r = session.handle("qRcmd," + toHex(std::string("fly")));
    ASSERT_EQ(r.replies.size(), 2u);
    EXPECT_EQ(r.replies[0], "O" + toHex(std::string("unknown command: fly\n")));
    EXPECT_EQ(r.replies[1], "OK");
    EXPECT_EQ(ask("qRcmd,6"), "E01");  // odd hex
}

TEST_F(Session, MemoryMapFlashPacketsAndChecksums) {
    EXPECT_EQ(ask("qSupported").find("memory-map"), std::string::npos);  // no map: not offered
    EXPECT_EQ(ask("qXfer:memory-map:read::0,100"), "E00");
    target.map = "<memory-map/>";
    EXPECT_NE(ask("qSupported").find("qXfer:memory-map:read+"), std::string::npos);
    EXPECT_EQ(ask("qXfer:memory-map:read::0,100"), "l<memory-map/>");
    EXPECT_EQ(ask("qXfer:memory-map:read::4,100"), "lory-map/>");

    // Binary data reaches the target as sent (the decoder resolved escapes).
    EXPECT_EQ(ask("vFlashErase:1000,2000"), "OK");
    EXPECT_EQ(ask("vFlashErase:1001,1000"), "E01");
    EXPECT_EQ(ask(std::string("vFlashWrite:1000:a#}\0b", 22)), "OK");
    EXPECT_EQ(ask("vFlashDone"), "OK");
    const std::vector<std::string> expected{"erase 4096/8192", "erase 4097/4096",
                                            std::string("write 4096:a#}\0b", 16), "done"};
    EXPECT_EQ(target.flash, expected);
    for (const char* bad :
         {"vFlashErase:", "vFlashErase:zz,10", "vFlashWrite:1000", "vFlashWrite:ffffffff:ab"}) {
        EXPECT_EQ(ask(bad), "E01") << bad;
    }

    // gdb's CRC-32 (CRC-32/MPEG-2: check value 0x0376E6E7 for "123456789").
    const std::string digits = "123456789";
    std::copy(digits.begin(), digits.end(), target.memory.begin());
    EXPECT_EQ(ask("qCRC:1000,9"), "C376e6e7");
    EXPECT_EQ(ask("qCRC:1000,200"), "E01");  // past the memory
    EXPECT_EQ(ask("qCRC:1000"), "E01");
}

TEST_F(Session, UnknownPacketsGetTheEmptyReply) {
    for (const char* p : {"", "vMustReplyEmpty", "qTStatus", "!", "Qxyz", "bc", "\xff"}) {
        EXPECT_EQ(ask(p), "") << p;
    }
    EXPECT_EQ(ask("Hg0"), "OK");
    EXPECT_EQ(ask("qAttached"), "1");
}

}  // namespace
}  // namespace emu::debug
