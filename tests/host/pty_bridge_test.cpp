// The pseudo-terminal far end: bytes both ways through the pty and the link
// wires, and the symlink's life.
#include "far_end/pty_bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "link.h"
#include "temp_dir.h"

namespace emu {
namespace {

namespace fs = std::filesystem;

using linkping::TempDir;

// The instrument's end of the link, at the same 24,000 bit/s.
struct InstrumentSide {
    Clock clock{30'000'000.0};
    Link link;
    FarEndPort farEnd{clock, link};
    FrameTiming timing = uniformTiming(UartFormat{}, 24000.0);
    UartTransmitter tx{clock, link.tx};
    std::string received;
    UartReceiver rx{clock, link.rx, [this] { return timing; },
                    [this](const ReceivedFrame& f) { received += static_cast<char>(f.data); }};

    // Runs the clock event by event until nothing is left to do.
    void settle(PtyBridge& bridge) {
        for (int i = 0; i < 10'000; ++i) {
            bridge.relayInput();
            const auto next = clock.nextEventTime();
            if (!next)
                return;
            clock.advanceTo(*next);
            clock.runDue();
        }
    }
};

TEST(PtyBridge, RelaysBothWaysThroughTheLink) {
    TempDir dir;
    InstrumentSide side;
    const fs::path link = fs::path(dir.path) / "link";
    PtyBridge bridge(side.clock, side.farEnd, link.string());
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link).string(), bridge.slavePath());

    const int host = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(host, 0);
    // Bytes that a cooked tty would mangle must pass untouched.
    const std::string out = "B\r\n\x03\x7f\xff";
    ASSERT_EQ(::write(host, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    // Wait until the pty has them, then let the link carry them.
    for (int i = 0; i < 200 && side.received.size() < out.size(); ++i) {
        side.settle(bridge);
        if (side.received.size() < out.size()) {
            pollfd in{bridge.masterFd(), POLLIN, 0};
            poll(&in, 1, 100);
        }
    }
    EXPECT_EQ(side.received, out);

    side.tx.send('7', side.timing, [](Picos) {});
    side.settle(bridge);
    char back = 0;
    pollfd in{host, POLLIN, 0};
    ASSERT_EQ(poll(&in, 1, 5000), 1);
    ASSERT_EQ(::read(host, &back, 1), 1);
    EXPECT_EQ(back, '7');
    ::close(host);
}

TEST(PtyBridge, SymlinkReplacedOnlyIfASymlinkAndRemovedAtExit) {
    TempDir dir;
    InstrumentSide side;
    const fs::path link = fs::path(dir.path) / "link";
    fs::create_symlink("/nonexistent", link);
    {
        PtyBridge bridge(side.clock, side.farEnd, link.string());
        EXPECT_EQ(fs::read_symlink(link).string(), bridge.slavePath());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));

    const fs::path file = fs::path(dir.path) / "file";
    std::ofstream(file) << "keep me";
    EXPECT_THROW(PtyBridge(side.clock, side.farEnd, file.string()), std::runtime_error);
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_THROW(PtyBridge(side.clock, side.farEnd, (fs::path(dir.path) / "no/such/dir").string()),
                 std::runtime_error);
}

}  // namespace
}  // namespace emu
