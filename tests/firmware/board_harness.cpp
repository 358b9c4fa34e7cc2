// Interrupt delivery and outside-world events for the host tests.
#include "board_harness.h"

#include <stdexcept>

#include "platform/driverlib.h"

namespace {
int handlerDepth = 0;

// Handler mode for as long as it lives, also when a hook ends the run by throwing.
struct HandlerMode {
    HandlerMode() { ++handlerDepth; }
    ~HandlerMode() { --handlerDepth; }
    HandlerMode(const HandlerMode&) = delete;
    HandlerMode& operator=(const HandlerMode&) = delete;
};
}  // namespace

bool inHandler() {
    return handlerDepth > 0;
}

void deliverInterrupts() {
    if (handlerDepth > 0 || fake::board().interruptsMasked) {
        return;
    }
    const HandlerMode mode;
    // A handler that never clears its source would be entered for ever.
    for (int entries = 0;; ++entries) {
        if (entries > 1000) {
            throw std::runtime_error("interrupt source never cleared");
        }
        if (fake::uartInterruptPending()) {
            EUSCIA2_IRQHandler();
        } else if (fake::port1InterruptPending()) {
            PORT1_IRQHandler();
        } else {
            break;
        }
    }
}

void hostSends(std::uint8_t byte) {
    fake::receive(byte);
    deliverInterrupts();
}

void hostSends(const std::string& bytes) {
    for (char c : bytes) {
        hostSends(static_cast<std::uint8_t>(c));
    }
}

void pressButton() {
    fake::press();
    deliverInterrupts();
}

void FirmwareTest::SetUp() {
    fake::reset();
    fake::board().onUnmask = deliverInterrupts;
    handlerDepth = 0;
    // Start-up leaves the whole application state at zero.
    rxByte = 0;
    txByte = 0;
    timerVal = 0;
    echoTime = 0.0f;
    echoFlag = 0;
    butFlag = 0;
    i = 0;
}

void FirmwareTest::TearDown() {
    if (!expected_) {
        return;
    }
    const auto& calls = fake::board().calls;
    const std::vector<fake::Call> made(calls.begin() + static_cast<std::ptrdiff_t>(expectedFrom_),
                                       calls.end());
    EXPECT_EQ(made, *expected_) << "the calls made differ from the ones expected";
}

void FirmwareTest::expectExactly(std::vector<fake::Call> calls) {
    expected_ = std::move(calls);
    expectedFrom_ = fake::board().calls.size();
}

void boardAfterBringUp() {
    fake::Board& b = fake::board();
    b.uartEnabled = EUSCI_A_UART_RECEIVE_INTERRUPT;
    b.enabledLines = {INT_EUSCIA2};
    b.port1Enabled = GPIO_PIN1;
}

fake::Call call(std::string op, std::vector<std::uint32_t> args) {
    return {std::move(op), std::move(args)};
}
