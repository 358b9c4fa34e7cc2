// The bring-up order and the burst loop, run on the fake board: a hook plays
// the far end (it answers each ping as the link's interrupt would) and ends
// the otherwise endless run by throwing at a chosen ping.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "board_harness.h"
#include "platform/driverlib.h"

namespace {

using fake::Call;

bool isPing(const Call& made) {
    return made.op == "UART_transmitData" && !inHandler();
}

class MainLoopTest : public FirmwareTest {
  protected:
    // Runs the firmware from main. Once it is up, "B" and a press arm it; each
    // ping is answered with the digit 1 to 8 by its place in the burst, after
    // kTicks, and onPing sees every ping first. The run ends at ping stopAt,
    // which is not answered.
    void run(int stopAt, std::function<void(int ping)> onPing = {}) {
        fake::board().onCall = [this, stopAt, onPing](const Call& made) {
            if (made.op == "Interrupt_enableMaster") {
                hostSends('B');
                pressButton();
            }
            if (!isPing(made)) {
                return;
            }
            pings.push_back(static_cast<uint8_t>(made.args.at(1)));
            const int ping = static_cast<int>(pings.size());
            if (ping == stopAt) {
                throw fake::StopRun{};
            }
            if (onPing) {
                onPing(ping);
            }
            fake::elapse(kTicks);
            hostSends(static_cast<uint8_t>('1' + (ping - 1) % 8));
        };
        EXPECT_THROW(linkping_main(), fake::StopRun);
    }

    static constexpr uint32_t kTicks = 110;
    std::vector<uint8_t> pings;
};

TEST_F(MainLoopTest, BringsTheBoardUpInOrder) {
    run(1);
    const std::vector<Call> bringUp = {
        call("WDT_A_holdTimer"),
        call("GPIO_setAsOutputPin", {GPIO_PORT_P2, 0x02}),
        call("CS_setDCOFrequency", {30000000}),
        call("GPIO_setAsPeripheralModuleFunctionInputPin", {GPIO_PORT_P3, 0x0C, 1}),
        call("UART_initModule", {EUSCI_A2_BASE, 0x80, 78, 2, 0, 0, 0, 0, 0, 1}),
        call("UART_enableModule", {EUSCI_A2_BASE}),
        call("UART_enableInterrupt", {EUSCI_A2_BASE, 0x01}),
        call("Interrupt_enableInterrupt", {34}),
        call("Timer32_initModule", {TIMER32_0_BASE, 8, 1, 0}),
        call("GPIO_setAsInputPinWithPullUpResistor", {GPIO_PORT_P1, 0x02}),
        call("GPIO_clearInterruptFlag", {GPIO_PORT_P1, 0x02}),
        call("GPIO_enableInterrupt", {GPIO_PORT_P1, 0x02}),
        call("Interrupt_enableMaster"),
    };
    const auto& calls = fake::board().calls;
    ASSERT_GE(calls.size(), bringUp.size());
    EXPECT_EQ(std::vector<Call>(calls.begin(), calls.begin() + bringUp.size()), bringUp);
    EXPECT_EQ(fake::board().sent, "B\x01");
}

// Each ping: flag cleared, counter loaded full and started continuous, byte sent;
// the answer's report line is out before the next ping.
TEST_F(MainLoopTest, SendsBurstsOfPingsEachTimedAndReported) {
    run(17, [](int) {
        EXPECT_EQ(echoFlag, 0);
        const auto& calls = fake::board().calls;
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls[calls.size() - 3], call("Timer32_setCount", {TIMER32_0_BASE, 0xFFFFFFFF}));
        EXPECT_EQ(calls[calls.size() - 2], call("Timer32_startTimer", {TIMER32_0_BASE, 0}));
    });
    std::string expected = "B";
    for (int ping = 1; ping <= 16; ++ping) {
        expected += static_cast<char>(ping);
        expected += std::string(1, static_cast<char>('1' + (ping - 1) % 8)) + ";0.0009386662\r\n";
    }
    expected += '\x11';
    EXPECT_EQ(fake::board().sent, expected);
}

TEST_F(MainLoopTest, PingValueWrapsFrom255To0) {
    run(259);
    ASSERT_EQ(pings.size(), 259u);
    for (std::size_t n = 0; n < pings.size(); ++n) {
        ASSERT_EQ(pings[n], static_cast<uint8_t>(n + 1)) << "ping " << n + 1;
    }
}

// "S" cancels the press, yet the burst under way runs to its eighth ping. A new
// "B" and press during its last ping start the next burst.
TEST_F(MainLoopTest, BurstRunsToItsEighthPingAfterDisarm) {
    std::vector<int> butFlagAtPing;
    run(10, [&](int ping) {
        butFlagAtPing.push_back(int{butFlag});
        if (ping == 3) {
            hostSends('S');
        }
        if (ping == 8) {
            hostSends('B');
            pressButton();
        }
    });
    EXPECT_EQ(butFlagAtPing, (std::vector<int>{1, 1, 1, 0, 0, 0, 0, 0, 1}));
    EXPECT_TRUE(fake::board().ledOn);
}

// "B" during a burst clears the press; a press after it sets the flag again and
// the next burst follows without a pause.
TEST_F(MainLoopTest, PressAfterRearmKeepsBurstsGoing) {
    std::vector<int> butFlagAtPing;
    run(12, [&](int ping) {
        butFlagAtPing.push_back(int{butFlag});
        if (ping == 5) {
            hostSends('B');
        }
        if (ping == 6) {
            pressButton();
        }
    });
    EXPECT_EQ(butFlagAtPing, (std::vector<int>{1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1}));
    EXPECT_EQ(pings.size(), 12u);
}

// A busy transmitter keeps the main loop and the receive handler polling. A
// byte that arrives during a poll's masked check is taken only once the mask
// lifts: the "B" during ping 2's wait is echoed before the ping goes out, and
// the "S" during report 2's line waits for the handler to finish that line.
TEST_F(MainLoopTest, BytesArrivingWhileTheTransmitterIsBusyWaitForTheMaskToLift) {
    struct Wait {
        std::size_t at;  // position in the sent bytes of the byte that waits
        int polls;       // polls that find TXBUF full
        char arrives;    // byte the far end sends during the first of them
    };
    const std::string line = ";0.0009386662\r\n";
    const std::string upToPing2 = std::string("B\x01") + "1" + line;  // echo, ping 1, report 1
    const std::string upToLine2 = upToPing2 + "B\x02" + "2";          // echo, ping 2, its digit
    std::vector<Wait> waits = {{upToPing2.size(), 3, 'B'}, {upToLine2.size(), 3, 'S'}};
    bool takenWhileMasked = false;
    fake::board().txBusy = [&] {
        for (Wait& w : waits) {
            if (w.at != fake::board().sent.size() || w.polls == 0) {
                continue;
            }
            if (w.arrives != 0) {
                const std::size_t entries = fake::callsOf("UART_getEnabledInterruptStatus").size();
                hostSends(static_cast<uint8_t>(std::exchange(w.arrives, 0)));
                takenWhileMasked |=
                    fake::callsOf("UART_getEnabledInterruptStatus").size() != entries;
            }
            --w.polls;
            return true;
        }
        return false;
    };
    run(3);
    EXPECT_FALSE(takenWhileMasked);
    EXPECT_EQ(fake::board().sent, upToLine2 + line + "\x03");
    EXPECT_FALSE(fake::board().ledOn) << "the S was lost";
    EXPECT_EQ(butFlag, 0);
}

}  // namespace
