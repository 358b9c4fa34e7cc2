// --reconnect takes back only the device the run began with: a USB adapter by
// vendor:product and serial number, a pty only through a symlink created
// again after the loss, with a far end and nobody else holding it.
#include "reconnect.h"
#include "temp_dir.h"
#include "test_pty.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace linkping {
namespace {

namespace fs = std::filesystem;

using Pty = TestPty;

using Child = HoldingChild;

// Identifies `path` once `ready` holds for what is seen (a child's descriptor
// shows only once it runs), or as it is after a few seconds.
template <class Ready>
DeviceIdentity identifyWhen(const std::string& path, Ready ready) {
    DeviceIdentity id = identifyDevice(path);
    for (int i = 0; i < 500 && !ready(id); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        id = identifyDevice(path);
    }
    return id;
}

bool hasFarEnd(const DeviceIdentity& id) {
    return !id.use.farEnd.empty();
}

TEST(Reconnect, TakesBackOnlyTheSameDevice) {
    DeviceIdentity adapter;
    adapter.path = adapter.node = "/dev/ttyUSB0";
    adapter.kind = DeviceKind::Usb;
    adapter.vendorId = "0403";
    adapter.productId = "6001";
    adapter.serial = "A50285BI";
    DeviceIdentity link;
    link.path = "/tmp/linkping";
    link.node = "/dev/pts/4";
    link.kind = DeviceKind::Pty;
    link.viaLink = true;
    link.linkInode = 17;
    link.linkChanged = {100, 5};
    link.use.farEnd = {{4242, "linkping-emu"}};
    DeviceIdentity uart;
    uart.path = uart.node = "/dev/ttyS0";
    uart.kind = DeviceKind::Uart;

    struct Case {
        const char* what;
        DeviceIdentity before;
        std::function<void(DeviceIdentity&)> change;
        const char* refused;  // a part of the reason; empty: taken back
    };
    const std::vector<Case> cases = {
        {"the adapter under another name", adapter,
         [](auto& d) { d.path = d.node = "/dev/ttyUSB1"; }, ""},
        {"another adapter of the same make", adapter, [](auto& d) { d.serial = "FT4MKQ1"; },
         "serial number \"FT4MKQ1\", not \"A50285BI\""},
        {"another make with the same serial", adapter, [](auto& d) { d.productId = "6015"; },
         "is usb 0403:6015, not the usb 0403:6001"},
        {"no USB device any more", adapter, [](auto& d) { d.kind = DeviceKind::Uart; },
         "is no USB adapter"},
        {"the adapter, held by another program", adapter,
         [](auto& d) {
             d.use.holders = {{77, "minicom"}};
         },
         "held by minicom (pid 77)"},
        {"the link created again", link,
         [](auto& d) {
             d.linkInode = 18;
             d.node = "/dev/pts/9";
             d.use.farEnd = {{4300, "linkping-emu"}};
         },
         ""},
        {"the link created again in place (same inode)", link,
         [](auto& d) {
             d.linkChanged = {160, 0};
         },
         ""},
        {"the link left behind, its pty another program's", link,
         [](auto& d) {
             d.use.farEnd = {{5000, "sshd"}};
         },
         "the link left from before the loss"},
        {"the link created again, a terminal holding its pty", link,
         [](auto& d) {
             d.linkInode = 18;
             d.use.holders = {{5001, "bash"}};
         },
         "held by bash (pid 5001)"},
        {"the link created again, nothing at its far end", link,
         [](auto& d) {
             d.linkInode = 18;
             d.use.farEnd.clear();
         },
         "has no program at its far end"},
        {"the link replaced by a plain file's name", link,
         [](auto& d) {
             d.linkInode = 18;
             d.viaLink = false;
         },
         "no symlink to a pseudo-terminal"},
        {"a pty named directly",
         [&] {
             DeviceIdentity d = link;
             d.path = d.node;
             d.viaLink = false;
             return d;
         }(),
         [](auto& d) {
             d.use.farEnd = {{4300, "linkping-emu"}};
         },
         "named directly"},
        {"the same UART", uart, [](auto&) {}, ""},
        {"another node under the UART's name", uart, [](auto& d) { d.node = "/dev/ttyS1"; },
         "is now /dev/ttyS1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceIdentity now = c.before;
        c.change(now);
        const std::string why = refusal(c.before, now);
        if (*c.refused == '\0') {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_NE(why.find(c.refused), std::string::npos) << why;
            EXPECT_EQ(why.find('\n'), std::string::npos) << "one line";
        }
    }
}

TEST(Reconnect, SeesALinkCreatedAgainAndWhoHoldsItsPty) {
    TempDir dir("linkping-reconnect");
    const std::string link = (dir / "link").string();
    Pty first;
    Child firstFarEnd(first.master, {});
    fs::create_symlink(first.slave, link);
    const DeviceIdentity before = identifyWhen(link, hasFarEnd);
    ASSERT_EQ(before.kind, DeviceKind::Pty);
    ASSERT_TRUE(before.viaLink);
    ASSERT_EQ(before.use.farEnd.size(), 1u);
    EXPECT_EQ(before.use.farEnd[0].pid, firstFarEnd.pid);

    // Its far end gone and its number given to a terminal: the link left behind
    // is refused whoever holds the pty.
    EXPECT_NE(refusal(before, identifyDevice(link)).find("left from before"), std::string::npos);

    // Created again (the old one still there while the new is made, so the
    // inode cannot be the old one's), to a pty with a far end of its own.
    Pty second;
    Child secondFarEnd(second.master, {});
    fs::create_symlink(second.slave, dir / "new");
    fs::rename(dir / "new", link);
    const DeviceIdentity again = identifyWhen(link, hasFarEnd);
    EXPECT_EQ(again.node, second.slave);
    EXPECT_EQ(refusal(before, again), "");

    Child terminal(-1, second.slave);
    const DeviceIdentity held =
        identifyWhen(link, [](const DeviceIdentity& d) { return !d.use.holders.empty(); });
    EXPECT_NE(refusal(before, held).find("held by sleep"), std::string::npos)
        << refusal(before, held);
}

TEST(Reconnect, ALinkTakenBackIsTheOneASecondLossIsMeasuredAgainst) {
    TempDir dir("linkping-reconnect");
    const std::string link = (dir / "link").string();
    Pty first;
    fs::create_symlink(first.slave, link);
    DeviceIdentity same = identifyDevice(link);
    Pty second;
    Child farEnd(second.master, {});
    fs::create_symlink(second.slave, dir / "new");
    fs::rename(dir / "new", link);
    identifyWhen(link, hasFarEnd);
    std::vector<std::string> refused;
    const auto tell = [&](const std::string& why) { refused.push_back(why); };
    const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(5); };
    std::string notice;
    {
        auto port = waitForDevice([&] { return link; }, same, -1, soon(),
                                  std::chrono::milliseconds(10), notice, tell);
        ASSERT_NE(port, nullptr);
        EXPECT_TRUE(refused.empty()) << refused.front();
    }
    // Lost again, the link as it was when taken back: left behind, not made anew.
    EXPECT_EQ(waitForDevice([&] { return link; }, same, -1,
                            std::chrono::steady_clock::now() + std::chrono::milliseconds(200),
                            std::chrono::milliseconds(10), notice, tell),
              nullptr);
    ASSERT_EQ(refused.size(), 1u) << "told once";
    EXPECT_NE(refused[0].find("left from before"), std::string::npos) << refused[0];
}

TEST(Reconnect, TheWaitEndsWithTheRun) {
    // A device that never comes back: --duration ends the wait all the same.
    TempDir dir("linkping-reconnect");
    std::string notice;
    const auto gone = [&] { return (dir / "never").string(); };
    DeviceIdentity before;
    EXPECT_EQ(waitForDevice(gone, before, -1,
                            std::chrono::steady_clock::now() + std::chrono::milliseconds(300),
                            std::chrono::milliseconds(100), notice, [](const std::string&) {}),
              nullptr);
}

}  // namespace
}  // namespace linkping
