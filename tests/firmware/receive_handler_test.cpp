// The link receive handler: arming and disarming, the report line for each
// answer digit, bytes it must ignore, and entries that bring no new byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board_harness.h"
#include "platform/driverlib.h"

namespace {

using fake::Call;

// What every entry with a new byte starts with.
std::vector<Call> entryCalls() {
    return {call("UART_getEnabledInterruptStatus", {EUSCI_A2_BASE}),
            call("UART_clearInterruptFlag", {EUSCI_A2_BASE, 0x01}),
            call("UART_receiveData", {EUSCI_A2_BASE})};
}

std::vector<Call> concat(std::vector<Call> a, const std::vector<Call>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ReceiveHandlerTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        boardAfterBringUp();
    }
    // The elapsed count an answer will find on the halted timer.
    static void timerRanFor(uint32_t ticks) { fake::board().timerValue = UINT32_MAX - ticks; }
};

TEST_F(ReceiveHandlerTest, ArmEchoesFirstThenEnablesButtonAndLightsLed) {
    butFlag = 1;
    hostSends('B');
    EXPECT_EQ(fake::board().calls,
              concat(entryCalls(), {call("UART_transmitData", {EUSCI_A2_BASE, 'B'}),
                                    call("Interrupt_enableInterrupt", {INT_PORT1}),
                                    call("GPIO_setOutputHighOnPin", {GPIO_PORT_P2, GPIO_PIN1})}));
    EXPECT_EQ(fake::board().sent, "B");
    EXPECT_EQ(butFlag, 0);

    // Again while armed: the same once more.
    butFlag = 1;
    hostSends('B');
    EXPECT_EQ(fake::board().sent, "BB");
    EXPECT_TRUE(fake::board().ledOn);
    EXPECT_EQ(butFlag, 0);
}

TEST_F(ReceiveHandlerTest, DisarmSendsNothingDisablesButtonAndPutsLedOut) {
    hostSends('B');
    fake::board().calls.clear();
    butFlag = 1;
    hostSends('S');
    EXPECT_EQ(fake::board().calls,
              concat(entryCalls(), {call("Interrupt_disableInterrupt", {INT_PORT1}),
                                    call("GPIO_setOutputLowOnPin", {GPIO_PORT_P2, GPIO_PIN1})}));
    EXPECT_EQ(fake::board().sent, "B");
    EXPECT_FALSE(fake::board().enabledLines.contains(INT_PORT1));
    EXPECT_EQ(butFlag, 0);
}

struct ReportCase {
    char digit;
    uint32_t ticks;
    std::string line;
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.digit << " after " << c.ticks;
}

const ReportCase kReports[] = {
    {'1', 110, "1;0.0009386662\r\n"},
    {'2', 210, "2;0.0017919993\r\n"},
    {'3', 20, "3;0.0001706665\r\n"},
    {'4', 117188, "4;1.0000039339\r\n"},
    {'5', 0, "5;0.0000000000\r\n"},
    {'6', UINT32_MAX, "6;36650.3750000000\r\n"},
    // An exact tie in the conversion, rounded up (ties-to-even: ...9960937500).
    {'7', 1025390625, "7;8749.9970703125\r\n"},
    {'8', 1, "8;0.0000085333\r\n"},
};

class ReportLineTest : public ReceiveHandlerTest,
                       public ::testing::WithParamInterface<ReportCase> {};

// The whole line goes out byte by byte through the transmitter, and nothing
// else is touched: the check at the end sees every call.
TEST_P(ReportLineTest, HaltsTimerAfterRaisingFlagThenReports) {
    const ReportCase& c = GetParam();
    timerRanFor(c.ticks);
    fake::board().timerRunning = true;
    int echoFlagAtHalt = -1;
    fake::board().onCall = [&](const Call& made) {
        if (made.op == "Timer32_haltTimer") {
            echoFlagAtHalt = echoFlag;
        }
    };
    std::vector<Call> expected = concat(entryCalls(), {call("Timer32_haltTimer", {TIMER32_0_BASE}),
                                                       call("Timer32_getValue", {TIMER32_0_BASE})});
    for (const char byte : c.line) {
        expected.push_back(call("UART_transmitData", {EUSCI_A2_BASE, uint8_t(byte)}));
    }
    expectExactly(expected);

    hostSends(static_cast<uint8_t>(c.digit));

    EXPECT_EQ(echoFlagAtHalt, 1);
    EXPECT_EQ(echoFlag, 1);
    EXPECT_EQ(timerVal, c.ticks);
    EXPECT_EQ(fake::board().sent, c.line);
}

INSTANTIATE_TEST_SUITE_P(EachDigit, ReportLineTest, ::testing::ValuesIn(kReports),
                         [](const auto& tc) { return std::string(1, tc.param.digit); });

TEST_F(ReceiveHandlerTest, ReportsTheSameTimeAgainFromTheHaltedCounter) {
    timerRanFor(110);
    hostSends("34");
    EXPECT_EQ(fake::board().sent, "3;0.0009386662\r\n4;0.0009386662\r\n");
}

TEST_F(ReceiveHandlerTest, IgnoresEveryOtherByte) {
    hostSends('B');
    for (int byte = 0; byte < 256; ++byte) {
        if (byte == 'B' || byte == 'S' || (byte >= '1' && byte <= '8')) {
            continue;
        }
        fake::board().calls.clear();
        butFlag = 1;
        echoFlag = 0;
        hostSends(static_cast<uint8_t>(byte));
        ASSERT_EQ(fake::board().calls, entryCalls()) << "byte " << byte;
        EXPECT_EQ(butFlag, 1);
        EXPECT_EQ(echoFlag, 0);
    }
    EXPECT_EQ(fake::board().sent, "B");
    EXPECT_TRUE(fake::board().ledOn);
}

// Entered with the received flag clear, the handler reads nothing and acts on
// the byte it read last.
TEST_F(ReceiveHandlerTest, EntryWithoutNewByteActsOnTheLastOne) {
    EUSCIA2_IRQHandler();  // right after reset the last byte is 0: nothing
    EXPECT_EQ(fake::board().calls,
              (std::vector<Call>{call("UART_getEnabledInterruptStatus", {EUSCI_A2_BASE}),
                                 call("UART_clearInterruptFlag", {EUSCI_A2_BASE, 0})}));
    EXPECT_EQ(fake::board().sent, "");

    hostSends('B');
    fake::board().rxBuffer = 'S';  // in the buffer, but not flagged as received
    EUSCIA2_IRQHandler();
    EXPECT_EQ(fake::board().sent, "BB");
    EXPECT_TRUE(fake::board().ledOn);

    timerRanFor(20);
    hostSends('6');
    EUSCIA2_IRQHandler();
    EXPECT_EQ(fake::board().sent, "BB6;0.0001706665\r\n6;0.0001706665\r\n");
    EXPECT_EQ(fake::callsOf("UART_receiveData").size(), 2u);
}

}  // namespace
