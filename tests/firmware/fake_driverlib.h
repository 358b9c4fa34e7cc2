// Recording fake of the peripheral operations, linked into host tests in place
// of the chip implementation. It logs every call with its arguments, captures
// every byte handed to the transmitter, and holds just enough peripheral state
// (receive buffer and flags, timer count, button pin flag, enabled interrupt
// lines, a transmitter that can be busy) for a test to feed the firmware bytes,
// timer values and presses.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <set>
#include <string>
#include <vector>

namespace fake {

struct Call {
    std::string op;
    std::vector<std::uint32_t> args;
    bool operator==(const Call&) const = default;
};
void PrintTo(const Call& call, std::ostream* os);  // readable failure messages

// Thrown from a hook to end a run of the firmware's endless main loop.
struct StopRun {};

struct Board {
    std::vector<Call> calls;  // every operation, in call order
    std::string sent;         // every byte TXBUF took, in order

    // The transmitter as UART_transmitData meets it: each poll checks whether
    // TXBUF is free and, if so, writes the byte, both with interrupts masked;
    // interrupts are unmasked again between polls. txBusy is asked once per
    // poll, inside the masked part: true leaves TXBUF full for that poll. Unset,
    // TXBUF is always free.
    std::function<bool()> txBusy;
    bool interruptsMasked = false;  // the processor's interrupt mask (PRIMASK)
    // Runs whenever the mask is lifted: the harness takes pending lines there.
    std::function<void()> onUnmask;

    // eUSCI_A2: one-byte receive buffer and its flags (bit 0: byte received).
    std::uint8_t rxBuffer = 0;
    std::uint32_t uartFlags = 0;
    std::uint32_t uartEnabled = 0;

    // Timer32 timer 0: counts down by elapse() while started.
    std::uint32_t timerValue = 0;
    bool timerRunning = false;

    // Port 1 pin flags are set on a press whether or not their interrupt is
    // enabled, and stay set until cleared, as on the chip.
    std::uint32_t port1Flags = 0;
    std::uint32_t port1Enabled = 0;
    bool ledOn = false;

    std::set<std::uint32_t> enabledLines;  // interrupt controller lines

    // Runs after each call is recorded, with that call: lets a test play the far
    // end or end the run. Calls made by handlers the hook runs come here too.
    std::function<void(const Call&)> onCall;
};

Board& board();
void reset();

// What the outside world does to the board.
void receive(std::uint8_t byte);   // a byte lands in the receive buffer
void press();                      // the button's pin flag goes up
void elapse(std::uint32_t ticks);  // the running timer counts down

// Whether an enabled interrupt line has its source pending.
bool uartInterruptPending();
bool port1InterruptPending();

// The calls whose operation is op, in order.
std::vector<Call> callsOf(const std::string& op);

}  // namespace fake
