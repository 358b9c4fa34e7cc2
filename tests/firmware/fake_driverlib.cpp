// The recording fake's operations: each records itself, then acts on the small
// board state in fake_driverlib.h and gives the test's hook its turn.
#include "fake_driverlib.h"

#include <ostream>

#include "platform/driverlib.h"

namespace fake {
namespace {

Board& state() {
    static Board instance;
    return instance;
}

void record(std::string op, std::vector<std::uint32_t> args = {}) {
    Board& b = state();
    b.calls.push_back({std::move(op), std::move(args)});
    if (b.onCall) {
        // A copy: the hook may run handlers that record more calls.
        const Call call = b.calls.back();
        b.onCall(call);
    }
}

}  // namespace

void PrintTo(const Call& call, std::ostream* os) {
    *os << call.op << "(";
    for (std::size_t n = 0; n < call.args.size(); ++n) {
        *os << (n ? ", " : "") << "0x" << std::hex << call.args[n] << std::dec;
    }
    *os << ")";
}

Board& board() {
    return state();
}

void reset() {
    state() = Board{};
}

void receive(std::uint8_t byte) {
    state().rxBuffer = byte;
    state().uartFlags |= EUSCI_A_UART_RECEIVE_INTERRUPT_FLAG;
}

void press() {
    state().port1Flags |= GPIO_PIN1;
}

void elapse(std::uint32_t ticks) {
    if (state().timerRunning) {
        state().timerValue -= ticks;
    }
}

bool uartInterruptPending() {
    const Board& b = state();
    return b.enabledLines.contains(INT_EUSCIA2) && (b.uartFlags & b.uartEnabled) != 0;
}

bool port1InterruptPending() {
    const Board& b = state();
    return b.enabledLines.contains(INT_PORT1) && (b.port1Flags & b.port1Enabled) != 0;
}

std::vector<Call> callsOf(const std::string& op) {
    std::vector<Call> found;
    for (const Call& call : state().calls) {
        if (call.op == op) {
            found.push_back(call);
        }
    }
    return found;
}

}  // namespace fake

extern "C" {

void WDT_A_holdTimer(void) {
    fake::record("WDT_A_holdTimer");
}

void CS_setDCOFrequency(uint32_t dcoFrequency) {
    fake::record("CS_setDCOFrequency", {dcoFrequency});
}

void GPIO_setAsOutputPin(uint32_t selectedPort, uint32_t selectedPins) {
    fake::record("GPIO_setAsOutputPin", {selectedPort, selectedPins});
}

void GPIO_setOutputHighOnPin(uint32_t selectedPort, uint32_t selectedPins) {
    if (selectedPort == GPIO_PORT_P2 && (selectedPins & GPIO_PIN1) != 0) {
        fake::board().ledOn = true;
    }
    fake::record("GPIO_setOutputHighOnPin", {selectedPort, selectedPins});
}

void GPIO_setOutputLowOnPin(uint32_t selectedPort, uint32_t selectedPins) {
    if (selectedPort == GPIO_PORT_P2 && (selectedPins & GPIO_PIN1) != 0) {
        fake::board().ledOn = false;
    }
    fake::record("GPIO_setOutputLowOnPin", {selectedPort, selectedPins});
}

void GPIO_setAsPeripheralModuleFunctionInputPin(uint32_t selectedPort, uint32_t selectedPins,
                                                uint32_t mode) {
    fake::record("GPIO_setAsPeripheralModuleFunctionInputPin", {selectedPort, selectedPins, mode});
}

void GPIO_setAsInputPinWithPullUpResistor(uint32_t selectedPort, uint32_t selectedPins) {
    fake::record("GPIO_setAsInputPinWithPullUpResistor", {selectedPort, selectedPins});
}

void GPIO_clearInterruptFlag(uint32_t selectedPort, uint32_t selectedPins) {
    if (selectedPort == GPIO_PORT_P1) {
        fake::board().port1Flags &= ~selectedPins;
    }
    fake::record("GPIO_clearInterruptFlag", {selectedPort, selectedPins});
}

void GPIO_enableInterrupt(uint32_t selectedPort, uint32_t selectedPins) {
    if (selectedPort == GPIO_PORT_P1) {
        fake::board().port1Enabled |= selectedPins;
    }
    fake::record("GPIO_enableInterrupt", {selectedPort, selectedPins});
}

uint32_t GPIO_getEnabledInterruptStatus(uint32_t selectedPort) {
    const fake::Board& b = fake::board();
    const uint32_t status = selectedPort == GPIO_PORT_P1 ? (b.port1Flags & b.port1Enabled) : 0;
    fake::record("GPIO_getEnabledInterruptStatus", {selectedPort});
    return status;
}

bool UART_initModule(uint32_t moduleInstance, const eUSCI_UART_Config* config) {
    fake::record("UART_initModule",
                 {moduleInstance, config->selectClockSource, config->clockPrescalar,
                  config->firstModReg, config->secondModReg, config->parity, config->msborLsbFirst,
                  config->numberofStopBits, config->uartMode, config->overSampling});
    return true;
}

void UART_enableModule(uint32_t moduleInstance) {
    fake::record("UART_enableModule", {moduleInstance});
}

void UART_enableInterrupt(uint32_t moduleInstance, uint32_t mask) {
    fake::board().uartEnabled |= mask;
    fake::record("UART_enableInterrupt", {moduleInstance, mask});
}

// Polls as the chip's driver does: check and write masked, interrupts taken
// as the mask lifts. The call is recorded once TXBUF has taken the byte and
// the mask is lifted, so the test's hook runs with interrupts open; a handler
// taken as the mask lifted after the write has its calls logged first.
void UART_transmitData(uint32_t moduleInstance, uint8_t transmitData) {
    fake::Board& b = fake::board();
    for (;;) {
        const bool wasMasked = b.interruptsMasked;
        b.interruptsMasked = true;
        const bool ready = !b.txBusy || !b.txBusy();
        if (ready) {
            b.sent.push_back(static_cast<char>(transmitData));
        }
        b.interruptsMasked = wasMasked;
        if (!wasMasked && b.onUnmask) {
            b.onUnmask();
        }
        if (ready) {
            fake::record("UART_transmitData", {moduleInstance, transmitData});
            return;
        }
    }
}

uint8_t UART_receiveData(uint32_t moduleInstance) {
    // Reading the buffer clears the received flag, as on the chip.
    fake::board().uartFlags &= ~EUSCI_A_UART_RECEIVE_INTERRUPT_FLAG;
    const uint8_t byte = fake::board().rxBuffer;
    fake::record("UART_receiveData", {moduleInstance});
    return byte;
}

uint32_t UART_getEnabledInterruptStatus(uint32_t moduleInstance) {
    const uint32_t status = fake::board().uartFlags & fake::board().uartEnabled;
    fake::record("UART_getEnabledInterruptStatus", {moduleInstance});
    return status;
}

void UART_clearInterruptFlag(uint32_t moduleInstance, uint32_t mask) {
    fake::board().uartFlags &= ~mask;
    fake::record("UART_clearInterruptFlag", {moduleInstance, mask});
}

void Timer32_initModule(uint32_t timer, uint32_t preScaler, uint32_t resolution, uint32_t mode) {
    fake::record("Timer32_initModule", {timer, preScaler, resolution, mode});
}

void Timer32_setCount(uint32_t timer, uint32_t count) {
    fake::board().timerValue = count;
    fake::record("Timer32_setCount", {timer, count});
}

void Timer32_startTimer(uint32_t timer, bool oneShotStart) {
    fake::board().timerRunning = true;
    fake::record("Timer32_startTimer", {timer, oneShotStart ? 1u : 0u});
}

void Timer32_haltTimer(uint32_t timer) {
    fake::board().timerRunning = false;
    fake::record("Timer32_haltTimer", {timer});
}

uint32_t Timer32_getValue(uint32_t timer) {
    const uint32_t value = fake::board().timerValue;
    fake::record("Timer32_getValue", {timer});
    return value;
}

bool Interrupt_enableMaster(void) {
    fake::record("Interrupt_enableMaster");
    return true;
}

void Interrupt_enableInterrupt(uint32_t interruptNumber) {
    fake::board().enabledLines.insert(interruptNumber);
    fake::record("Interrupt_enableInterrupt", {interruptNumber});
}

void Interrupt_disableInterrupt(uint32_t interruptNumber) {
    fake::board().enabledLines.erase(interruptNumber);
    fake::record("Interrupt_disableInterrupt", {interruptNumber});
}

}  // extern "C"
