// The round-trip timer: application state, board bring-up, the burst loop, the
// link receive handler that times and reports each answer, the start button
// handler, and the fixed-point seconds printer.
#include <math.h>
#include <stdint.h>

#include "layout_pad.h"
#include "platform/driverlib.h"
#include "printf.h"

// Application state, module-level for the whole run and zero when main starts.
// No header declares it: only this module touches it, but it keeps its plain
// names in the image so a board can be observed through them. The handlers and
// the main loop talk only through echoFlag and butFlag; both are volatile so
// every busy-wait pass reads memory afresh and no handler store is deferred.
volatile uint8_t rxByte;  // last byte read from the link
volatile uint8_t txByte;  // value of the last ping, wraps from 255 to 0
uint32_t timerVal;        // ticks elapsed for the last answer
float echoTime;           // seconds elapsed for the last answer
volatile int echoFlag;    // the answer to the current ping has arrived
volatile int butFlag;     // a press has been taken and not yet cancelled
int i;                    // position in the burst; 8 between bursts

// 24,000 bit/s from a 30 MHz SMCLK: 16 x 78 + 2 = 1250 clock periods per bit.
static const eUSCI_UART_Config uartConfig = {
    0x80,  // selectClockSource: SMCLK
    78,    // clockPrescalar
    2,     // firstModReg
    0,     // secondModReg
    0,     // parity: none
    0,     // msborLsbFirst: least significant bit first
    0,     // numberofStopBits: one
    0,     // uartMode: plain UART
    1,     // overSampling: on
};

static const uint32_t kDcoFrequency = 30000000u;
static const int kBurstLength = 8;
static const uint32_t kTimerFullCount = 0xFFFFFFFFu;

// One tick of Timer32 behind its divide-by-256 prescaler, in seconds. The
// reported figures depend on this exact double.
static constexpr double kTickSeconds = 8.53333e-6;
static_assert(__builtin_bit_cast(uint64_t, kTickSeconds) == 0x3EE1E54BF1E0757Eull,
              "tick length must be the double 0x3EE1E54BF1E0757E");

// Double to float, to nearest with an exact tie going to the larger magnitude.
// Done on the bits so that the chip's software doubles and a host FPU give the
// same float. Correct for zero and for positive values in float's normal range,
// which is all that tick counts produce.
static float roundToFloat(double value) {
    const uint64_t bits = __builtin_bit_cast(uint64_t, value);
    if (bits == 0) {
        return 0.0f;
    }
    // Adding half of the last kept bit and dropping the 29 fraction bits a float
    // lacks rounds ties upwards; a carry out of the fraction lands in the
    // exponent, which is what rounding up to the next binade needs.
    const uint64_t rounded = (bits + (uint64_t{1} << 28)) >> 29;
    const uint64_t exponentRebias = uint64_t{1023 - 127} << 23;
    return __builtin_bit_cast(float, static_cast<uint32_t>(rounded - exponentRebias));
}

float secondsFromTicks(uint32_t ticks) {
    LINKPING_LAYOUT_PAD();
    return roundToFloat(static_cast<double>(ticks) * kTickSeconds);
}

// Writes x with exactly ten decimals and CR LF. Each digit is the integer part of
// a running single-precision product, so the digits follow float rounding and
// are not the exact decimal expansion; nothing is rounded at the tenth place.
void PrintFloatUART(float x) {
    float fract = static_cast<float>(static_cast<double>(x) - floor(static_cast<double>(x)));
    int dec = static_cast<int>(x - fract);
    printf(EUSCI_A2_BASE, "%i", dec);
    printf(EUSCI_A2_BASE, ".");
    for (int place = 0; place < 10; ++place) {
        x = fract * 10.0f;
        fract = static_cast<float>(static_cast<double>(x) - floor(static_cast<double>(x)));
        dec = static_cast<int>(x - fract);
        printf(EUSCI_A2_BASE, "%i", dec);
    }
    printf(EUSCI_A2_BASE, "\r\n");
}

// An answer digit ends the measurement. The flag goes up before the timer is
// halted, and the whole report line is handed over before returning, so the
// next ping never overtakes it.
static void reportAnswer(uint8_t digit) {
    LINKPING_LAYOUT_PAD();
    echoFlag = 1;
    Timer32_haltTimer(TIMER32_0_BASE);
    timerVal = kTimerFullCount - Timer32_getValue(TIMER32_0_BASE);
    echoTime = secondsFromTicks(timerVal);
    UART_transmitData(EUSCI_A2_BASE, digit);
    printf(EUSCI_A2_BASE, ";");
    PrintFloatUART(echoTime);
}

// Acts on the last byte read, also on an entry that brought no new byte.
extern "C" void EUSCIA2_IRQHandler(void) {
    LINKPING_LAYOUT_PAD();
    const uint32_t status = UART_getEnabledInterruptStatus(EUSCI_A2_BASE);
    UART_clearInterruptFlag(EUSCI_A2_BASE, status);
    if ((status & EUSCI_A_UART_RECEIVE_INTERRUPT_FLAG) != 0) {
        rxByte = UART_receiveData(EUSCI_A2_BASE);
    }
    const uint8_t byte = rxByte;
    if (byte == 'B') {
        // Arm: the echo goes out before a press left pending can be taken.
        UART_transmitData(EUSCI_A2_BASE, byte);
        Interrupt_enableInterrupt(INT_PORT1);
        GPIO_setOutputHighOnPin(GPIO_PORT_P2, GPIO_PIN1);
        butFlag = 0;
    } else if (byte == 'S') {
        Interrupt_disableInterrupt(INT_PORT1);
        GPIO_setOutputLowOnPin(GPIO_PORT_P2, GPIO_PIN1);
        butFlag = 0;
    } else if (byte >= '1' && byte <= '8') {
        reportAnswer(byte);
    }
}

// A press, and any contact bounce after it, only sets the same flag.
extern "C" void PORT1_IRQHandler(void) {
    const uint32_t status = GPIO_getEnabledInterruptStatus(GPIO_PORT_P1);
    GPIO_clearInterruptFlag(GPIO_PORT_P1, status);
    if ((status & GPIO_PIN1) != 0) {
        butFlag = 1;
    }
}

int main(void) {
    WDT_A_holdTimer();
    GPIO_setAsOutputPin(GPIO_PORT_P2, GPIO_PIN1);
    CS_setDCOFrequency(kDcoFrequency);
    GPIO_setAsPeripheralModuleFunctionInputPin(GPIO_PORT_P3, GPIO_PIN2 | GPIO_PIN3,
                                               GPIO_PRIMARY_MODULE_FUNCTION);
    UART_initModule(EUSCI_A2_BASE, &uartConfig);
    UART_enableModule(EUSCI_A2_BASE);
    UART_enableInterrupt(EUSCI_A2_BASE, EUSCI_A_UART_RECEIVE_INTERRUPT);
    Interrupt_enableInterrupt(INT_EUSCIA2);
    Timer32_initModule(TIMER32_0_BASE, TIMER32_PRESCALER_256, TIMER32_32BIT, TIMER32_FREE_RUN_MODE);
    GPIO_setAsInputPinWithPullUpResistor(GPIO_PORT_P1, GPIO_PIN1);
    GPIO_clearInterruptFlag(GPIO_PORT_P1, GPIO_PIN1);
    // The port-1 line stays off until the host arms the button with "B".
    GPIO_enableInterrupt(GPIO_PORT_P1, GPIO_PIN1);
    Interrupt_enableMaster();
    i = 0;

    for (;;) {
        // butFlag is looked at only here: a burst always runs to its eighth ping.
        while (butFlag == 0) {
        }
        for (i = 0; i < kBurstLength; ++i) {
            // Cleared before the ping goes out, so its answer cannot be missed.
            echoFlag = 0;
            txByte = static_cast<uint8_t>(txByte + 1);
            Timer32_setCount(TIMER32_0_BASE, kTimerFullCount);
            Timer32_startTimer(TIMER32_0_BASE, false);
            UART_transmitData(EUSCI_A2_BASE, txByte);
            while (echoFlag == 0) {
            }
        }
    }
}
