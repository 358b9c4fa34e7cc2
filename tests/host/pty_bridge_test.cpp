// The pseudo-terminal far end: bytes both ways through the pty and the link
// wires, and the symlink's life.
#include "far_end/pty_bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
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

// The program on the pty sets its line as it would on a serial device; the
// instrument stays at 24,000 bit/s 8N1. Within a UART's tolerance the bytes
// pass both ways; at another rate each side gets what a board would give it.
TEST(PtyBridge, PlaysTheLineTheProgramSets) {
    struct Case {
        const char* what;
        speed_t standard;  // a rate through tcsetattr, or B0 for none
        unsigned custom;   // a rate through termios2/BOTHER, or 0 for none
        bool twoStopBits;
        bool clean;
    };
    const Case cases[] = {
        {"never set", B0, 0, false, true},
        {"B9600", B9600, 0, false, false},
        {"B38400", B38400, 0, false, false},
        {"24,500 bit/s (+2 %)", B0, 24500, false, true},
        {"26,400 bit/s (+10 %)", B0, 26400, false, false},
        {"21,600 bit/s (-10 %)", B0, 21600, false, false},
        {"24,000 bit/s, two stop bits", B0, 24000, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstrumentSide side;
        PtyBridge bridge(side.clock, side.farEnd);
        const int host = ::open(bridge.slavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(host, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(host, &t), 0);
        cfmakeraw(&t);
        if (c.twoStopBits) {
            t.c_cflag |= CSTOPB;
        }
        if (c.standard != B0) {
            cfsetspeed(&t, c.standard);
        }
        ASSERT_EQ(tcsetattr(host, TCSANOW, &t), 0);
        if (c.custom != 0) {
            ASSERT_TRUE(setPtyRate(host, c.custom));
        }

        const std::string out = "B\x55S";
        ASSERT_EQ(::write(host, out.data(), out.size()), static_cast<ssize_t>(out.size()));
        // One write is one batch on the master: once readable, all of it is there.
        pollfd ready{bridge.masterFd(), POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 5000), 1);
        side.settle(bridge);
        if (c.clean) {
            EXPECT_EQ(side.received, out);
        } else {
            EXPECT_NE(side.received, out);
        }

        side.tx.send('7', side.timing, [](Picos) {});
        side.settle(bridge);
        std::string back(8, '\0');
        pollfd in{host, POLLIN, 0};
        ASSERT_EQ(poll(&in, 1, 5000), 1);  // a frame always gives a byte, if not this one
        back.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(host, back.data(), 8))));
        if (c.clean) {
            EXPECT_EQ(back, "7");
        } else {
            EXPECT_NE(back, "7");
        }
        ::close(host);
    }
}

// A program that changes its rate and only listens: the instrument's next
// byte is sampled at the new rate.
TEST(PtyBridge, SamplesAtARateSetWithoutWriting) {
    InstrumentSide side;
    PtyBridge bridge(side.clock, side.farEnd);
    const int host = ::open(bridge.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(host, 0);
    auto echo = [&] {
        side.tx.send('7', side.timing, [](Picos) {});
        side.settle(bridge);
        std::string back(8, '\0');
        pollfd in{host, POLLIN, 0};
        EXPECT_EQ(poll(&in, 1, 5000), 1);
        back.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(host, back.data(), 8))));
        return back;
    };
    EXPECT_EQ(echo(), "7");
    ASSERT_TRUE(setPtyRate(host, 12000));
    EXPECT_NE(echo(), "7");
    ASSERT_TRUE(setPtyRate(host, 24000));
    EXPECT_EQ(echo(), "7");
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
