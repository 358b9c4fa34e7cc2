// The peripheral operations of driverlib.h, implemented on the MSP432P401R's own
// registers and linked into the image (the device ROM's copy is not called).
#include "driverlib.h"
#include "layout_pad.h"

#include "msp432p401r.h"

using namespace msp432;

namespace {

// PRIMASK save and restore around the few instructions that must not be split by
// an interrupt handler.
inline uint32_t maskInterrupts() {
    uint32_t primask;
    __asm__ volatile("mrs %0, primask\n\tcpsid i" : "=r"(primask)::"memory");
    return primask;
}

inline void restoreInterrupts(uint32_t primask) {
    __asm__ volatile("msr primask, %0" ::"r"(primask) : "memory");
}

// --- Clock system -----------------------------------------------------------

uint32_t dcoRangeFor(uint32_t frequencyHz) {
    uint32_t range = 0;
    while (range < cs::DCO_RANGE5 && frequencyHz >= (2u * cs::DCO_RANGE0_LOW_HZ << range)) {
        ++range;
    }
    return range;
}

float tlvFloat(uint32_t address) {
    const uint32_t bits = reg32(address);
    float value;
    __builtin_memcpy(&value, &bits, sizeof value);
    return value;
}

// The device's calibration for a range (internal resistor), as read from the
// device descriptor. The clock-system block must be there: a tag neither erased
// (all ones) nor zero, and a length that reaches the words read here, at the
// fixed offsets that follow it. Erased words (all ones) or zeros are no
// calibration either: FCAL is a 10-bit value and K a small positive constant.
struct DcoCalibration {
    float k;
    float fcal;
};

bool calibrationBlockPresent() {
    const uint32_t tag = reg32(tlv::CS_CAL_TAG);
    const uint32_t length = reg32(tlv::CS_CAL_LEN);
    return tag != 0 && tag != 0xFFFFFFFFu && length >= tlv::CS_CAL_WORDS_USED &&
           length != 0xFFFFFFFFu;
}

bool readDcoCalibration(uint32_t range, DcoCalibration& cal) {
    if (!calibrationBlockPresent()) {
        return false;
    }
    const bool top = range == cs::DCO_RANGE5;
    const uint32_t fcal = reg32(top ? tlv::DCOIR_FCAL_RSEL5 : tlv::DCOIR_FCAL_RSEL04);
    const float k = tlvFloat(top ? tlv::DCOIR_CONSTK_RSEL5 : tlv::DCOIR_CONSTK_RSEL04);
    // The comparisons are false for a NaN, so it fails them too.
    if ((fcal & ~tlv::FCAL_MASK) != 0 || fcal == 0 || !(k > 0.0f && k < tlv::CONSTK_MAX)) {
        return false;
    }
    cal.k = k;
    cal.fcal = static_cast<float>(fcal);
    return true;
}

DcoCalibration nominalDcoCalibration(uint32_t range) {
    const bool top = range == cs::DCO_RANGE5;
    DcoCalibration cal;
    cal.k = top ? tlv::NOMINAL_CONSTK_RSEL5 : tlv::NOMINAL_CONSTK_RSEL04;
    cal.fcal = static_cast<float>(top ? tlv::NOMINAL_FCAL_RSEL5 : tlv::NOMINAL_FCAL_RSEL04);
    return cal;
}

// The DCO runs at f = fc / (1 - K * N / (8 * (1 + K * (768 - FCAL)))) for tune N,
// with fc the range's centre and K, FCAL the device's calibration for the range.
// Solved for N and rounded to the nearest step. Without the device's
// calibration the nominal constants stand in: the DCO then runs near the target,
// off by however far the chip is from nominal, where the range's centre would
// be a fixed fifth below a 30 MHz target and the link's bit rate with it. Any
// tune of ranges 0 to 4 stays under 48 MHz, which core voltage level 1 and two
// wait states allow. When the target needs a tune beyond the field, the range's
// centre (tune 0) is taken.
int32_t dcoTuneFor(uint32_t range, uint32_t frequencyHz) {
    DcoCalibration cal;
    if (!readDcoCalibration(range, cal)) {
        cal = nominalDcoCalibration(range);
    }
    const float centre = static_cast<float>(cs::DCO_RANGE0_CENTRE_HZ << range);
    const float target = static_cast<float>(frequencyHz);
    const float n = 8.0f * (1.0f + cal.k * (cs::DCO_TUNE_FCAL_REFERENCE - cal.fcal)) *
                    (target - centre) / (target * cal.k);
    if (!(n >= static_cast<float>(cs::DCO_TUNE_MIN) && n <= static_cast<float>(cs::DCO_TUNE_MAX))) {
        return 0;
    }
    return static_cast<int32_t>(n < 0.0f ? n - 0.5f : n + 0.5f);
}

uint32_t currentPowerMode() {
    return (reg32(pcm::CTL0) & pcm::CTL0_CPM_MASK) >> pcm::CTL0_CPM_SHIFT;
}

bool powerModeBusy() {
    return (reg32(pcm::CTL1) & pcm::CTL1_PMR_BUSY) != 0;
}

// Waits, within the bound, for a change under way to end.
bool powerModeSettled() {
    for (uint32_t poll = 0; poll < pcm::CHANGE_POLLS; ++poll) {
        if (!powerModeBusy()) {
            return true;
        }
    }
    return false;
}

// Requests active mode `mode` once. True once the mode is in force; false when
// the controller refuses it (the invalid-transition flag) or the bound passes
// first. PMR_BUSY need not be set yet when first read after the request: the
// mode is in force only once the current power mode says so.
bool requestPowerMode(uint32_t mode) {
    if (!powerModeSettled()) {
        return false;
    }
    reg32(pcm::CLRIFG) = pcm::IFG_AM_INVALID_TR;
    const uint32_t keep = reg32(pcm::CTL0) & ~(pcm::KEY_MASK | pcm::CTL0_AMR_MASK);
    reg32(pcm::CTL0) = pcm::KEY | keep | mode;
    for (uint32_t poll = 0; poll < pcm::CHANGE_POLLS; ++poll) {
        if ((reg32(pcm::IFG) & pcm::IFG_AM_INVALID_TR) != 0) {
            return false;
        }
        if (!powerModeBusy() && currentPowerMode() == mode) {
            return true;
        }
    }
    return false;
}

// Moves the core to the LDO at core voltage level 1 when MCLK is to exceed what
// level 0 allows. Must happen before the clock is raised. A refused or
// unanswered request is made again, up to REQUEST_ATTEMPTS in all; returns
// whether the level MCLK needs is in force.
bool raiseCoreVoltageFor(uint32_t mclkHz) {
    if (mclkHz <= pcm::VCORE0_MAX_MCLK_HZ) {
        return true;
    }
    for (uint32_t attempt = 0; attempt < pcm::REQUEST_ATTEMPTS; ++attempt) {
        if (currentPowerMode() == pcm::AM_LDO_VCORE1 || requestPowerMode(pcm::AM_LDO_VCORE1)) {
            return true;
        }
    }
    return currentPowerMode() == pcm::AM_LDO_VCORE1;
}

// Where the firmware stops when the core voltage MCLK needs cannot be had: the
// clock stays as it was (3 MHz), the link is never set up, and a debugger
// halting the core finds it here, with the invalid-transition flag in PCM IFG
// saying whether the controller refused or never answered.
__attribute__((noinline, noreturn)) void coreVoltageRefused() {
    for (;;) {
        __asm__ volatile("");
    }
}

void raiseWaitStates(uint32_t rdctl, uint32_t waitStates) {
    const uint32_t value = reg32(rdctl);
    if (((value & flctl::RDCTL_WAIT_MASK) >> flctl::RDCTL_WAIT_SHIFT) < waitStates) {
        reg32(rdctl) = (value & ~flctl::RDCTL_WAIT_MASK) | (waitStates << flctl::RDCTL_WAIT_SHIFT);
    }
}

// Gives both flash banks the wait states MCLK needs. Must happen before the
// clock is raised.
void raiseFlashWaitStatesFor(uint32_t mclkHz) {
    if (mclkHz <= flctl::NO_WAIT_MAX_MCLK_HZ) {
        return;
    }
    raiseWaitStates(flctl::BANK0_RDCTL, flctl::WAIT_STATES_ABOVE);
    raiseWaitStates(flctl::BANK1_RDCTL, flctl::WAIT_STATES_ABOVE);
}

// --- Digital I/O --------------------------------------------------------------

inline volatile uint8_t& port(uint32_t selectedPort, uint32_t offset) {
    return reg8(dio::portRegister(selectedPort, offset));
}

inline void setBits(volatile uint8_t& r, uint32_t pins) {
    r = static_cast<uint8_t>(r | pins);
}

inline void clearBits(volatile uint8_t& r, uint32_t pins) {
    r = static_cast<uint8_t>(r & ~pins);
}

// Plain digital I/O: no module function on the pins.
void selectIo(uint32_t selectedPort, uint32_t pins) {
    clearBits(port(selectedPort, dio::SEL0), pins);
    clearBits(port(selectedPort, dio::SEL1), pins);
}

// --- eUSCI_A ------------------------------------------------------------------

inline volatile uint16_t& uart(uint32_t moduleInstance, uint32_t offset) {
    return reg16(moduleInstance + offset);
}

// Parity codes of eUSCI_UART_Config::parity.
constexpr uint32_t PARITY_ODD = 1u;
constexpr uint32_t PARITY_EVEN = 2u;

uint16_t parityBits(uint32_t parity) {
    if (parity == PARITY_ODD) {
        return eusci::CTLW0_UCPEN;
    }
    if (parity == PARITY_EVEN) {
        return static_cast<uint16_t>(eusci::CTLW0_UCPEN | eusci::CTLW0_UCPAR);
    }
    return 0;
}

inline volatile uint32_t& t32Reg(uint32_t base, uint32_t offset) {
    return reg32(base + offset);
}

// --- Interrupt controller ---------------------------------------------------

// Byte offset of the enable word and the bit of a vector entry's line. Only
// device interrupts (entries 16 to 56) have a line.
bool nvicLine(uint32_t interruptNumber, uint32_t& wordOffset, uint32_t& bit) {
    const uint32_t n = interruptNumber - nvic::FIRST_DEVICE_ENTRY;
    if (interruptNumber < nvic::FIRST_DEVICE_ENTRY || n >= nvic::DEVICE_INTERRUPTS) {
        return false;
    }
    wordOffset = 4u * (n / 32u);
    bit = 1u << (n % 32u);
    return true;
}

}  // namespace

extern "C" {

void WDT_A_holdTimer(void) {
    const uint16_t low = static_cast<uint16_t>(reg16(wdt::CTL) & wdt::LOW_BYTE);
    reg16(wdt::CTL) = static_cast<uint16_t>(wdt::PASSWORD | low | wdt::WDTHOLD);
}

void CS_setDCOFrequency(uint32_t dcoFrequency) {
    if (!raiseCoreVoltageFor(dcoFrequency)) {
        coreVoltageRefused();
    }
    raiseFlashWaitStatesFor(dcoFrequency);
    const uint32_t range = dcoRangeFor(dcoFrequency);
    const uint32_t tune = static_cast<uint32_t>(dcoTuneFor(range, dcoFrequency));
    reg32(cs::KEY) = cs::KEY_UNLOCK;
    const uint32_t keep = reg32(cs::CTL0) & ~(cs::CTL0_DCORSEL_MASK | cs::CTL0_DCOTUNE_MASK);
    reg32(cs::CTL0) = keep | (range << cs::CTL0_DCORSEL_SHIFT) | (tune & cs::CTL0_DCOTUNE_MASK);
    reg32(cs::KEY) = cs::KEY_LOCK;
}

// The output register is undefined at power-up: the pins start low rather than
// at whatever it holds.
void GPIO_setAsOutputPin(uint32_t selectedPort, uint32_t selectedPins) {
    selectIo(selectedPort, selectedPins);
    clearBits(port(selectedPort, dio::OUT), selectedPins);
    setBits(port(selectedPort, dio::DIR), selectedPins);
}

void GPIO_setOutputHighOnPin(uint32_t selectedPort, uint32_t selectedPins) {
    setBits(port(selectedPort, dio::OUT), selectedPins);
}

void GPIO_setOutputLowOnPin(uint32_t selectedPort, uint32_t selectedPins) {
    clearBits(port(selectedPort, dio::OUT), selectedPins);
}

// mode 1 is the primary module function (SEL1:SEL0 = 01), 2 the secondary (10),
// 3 the tertiary (11).
void GPIO_setAsPeripheralModuleFunctionInputPin(uint32_t selectedPort, uint32_t selectedPins,
                                                uint32_t mode) {
    clearBits(port(selectedPort, dio::DIR), selectedPins);
    if ((mode & 1u) != 0) {
        setBits(port(selectedPort, dio::SEL0), selectedPins);
    } else {
        clearBits(port(selectedPort, dio::SEL0), selectedPins);
    }
    if ((mode & 2u) != 0) {
        setBits(port(selectedPort, dio::SEL1), selectedPins);
    } else {
        clearBits(port(selectedPort, dio::SEL1), selectedPins);
    }
}

// A pulled-up input is a contact to ground: its press is the falling edge,
// which is selected here since the edge select is undefined at power-up. The
// pull-up needs time to charge the pin; returning once the pins read high (or
// after a bound, should a contact hold one low) means a flag cleared next is
// cleared after the rise, so only a real press sets it again.
void GPIO_setAsInputPinWithPullUpResistor(uint32_t selectedPort, uint32_t selectedPins) {
    selectIo(selectedPort, selectedPins);
    clearBits(port(selectedPort, dio::DIR), selectedPins);
    setBits(port(selectedPort, dio::REN), selectedPins);
    setBits(port(selectedPort, dio::OUT), selectedPins);
    setBits(port(selectedPort, dio::IES), selectedPins);
    for (uint32_t poll = 0; poll < dio::PULLUP_SETTLE_POLLS &&
                            (port(selectedPort, dio::IN) & selectedPins) != selectedPins;
         ++poll) {
    }
}

void GPIO_clearInterruptFlag(uint32_t selectedPort, uint32_t selectedPins) {
    clearBits(port(selectedPort, dio::IFG), selectedPins);
}

void GPIO_enableInterrupt(uint32_t selectedPort, uint32_t selectedPins) {
    setBits(port(selectedPort, dio::IE), selectedPins);
}

uint32_t GPIO_getEnabledInterruptStatus(uint32_t selectedPort) {
    return static_cast<uint32_t>(port(selectedPort, dio::IFG) & port(selectedPort, dio::IE));
}

// Leaves the module held in reset: UART_enableModule releases it.
bool UART_initModule(uint32_t moduleInstance, const eUSCI_UART_Config* config) {
    uart(moduleInstance, eusci::CTLW0) =
        static_cast<uint16_t>(uart(moduleInstance, eusci::CTLW0) | eusci::CTLW0_UCSWRST);

    uint32_t ctlw0 = eusci::CTLW0_UCSWRST;
    ctlw0 |= config->selectClockSource & eusci::CTLW0_UCSSEL_MASK;
    ctlw0 |= parityBits(config->parity);
    if (config->msborLsbFirst != 0) {
        ctlw0 |= eusci::CTLW0_UCMSB;
    }
    if (config->numberofStopBits != 0) {
        ctlw0 |= eusci::CTLW0_UCSPB;
    }
    ctlw0 |= config->uartMode & eusci::CTLW0_UCMODE_MASK;
    uart(moduleInstance, eusci::CTLW0) = static_cast<uint16_t>(ctlw0);

    uart(moduleInstance, eusci::BRW) = static_cast<uint16_t>(config->clockPrescalar);
    uint32_t mctlw = ((config->firstModReg << eusci::MCTLW_UCBRF_SHIFT) & eusci::MCTLW_UCBRF_MASK) |
                     ((config->secondModReg << eusci::MCTLW_UCBRS_SHIFT) & eusci::MCTLW_UCBRS_MASK);
    if (config->overSampling != 0) {
        mctlw |= eusci::MCTLW_UCOS16;
    }
    uart(moduleInstance, eusci::MCTLW) = static_cast<uint16_t>(mctlw);
    return true;
}

void UART_enableModule(uint32_t moduleInstance) {
    uart(moduleInstance, eusci::CTLW0) =
        static_cast<uint16_t>(uart(moduleInstance, eusci::CTLW0) & ~eusci::CTLW0_UCSWRST);
}

void UART_enableInterrupt(uint32_t moduleInstance, uint32_t mask) {
    uart(moduleInstance, eusci::IE) = static_cast<uint16_t>(uart(moduleInstance, eusci::IE) | mask);
}

// TXBUF can take the byte when TXIFG says so. Nothing here writes IFG back, so
// the flag is not lost; should it be all the same, a module seen idle (UCBUSY
// clear) with TXIFG still clear over more polls than a whole character lasts
// cannot hold a byte in TXBUF either: a byte written to an idle module moves to
// the shift register within a bit clock, whenever UCBUSY rises for it. Then the
// byte is written anyway, so a lost flag costs a character time, never a byte.
//
// The main loop and the receive handler both transmit. Checking that TXBUF is
// free and writing TXBUF happen with interrupts masked, so a handler cannot fill
// TXBUF between the check and the write and have its byte overwritten;
// interrupts are taken again between polls.
void UART_transmitData(uint32_t moduleInstance, uint8_t transmitData) {
    LINKPING_LAYOUT_PAD();
    uint32_t idlePolls = 0;
    for (;;) {
        const uint32_t primask = maskInterrupts();
        const bool flag = (uart(moduleInstance, eusci::IFG) & eusci::IFG_UCTXIFG) != 0;
        const bool idle = (uart(moduleInstance, eusci::STATW) & eusci::STATW_UCBUSY) == 0;
        idlePolls = idle ? idlePolls + 1 : 0;
        const bool ready = flag || idlePolls > eusci::TX_LOST_FLAG_POLLS;
        if (ready) {
            uart(moduleInstance, eusci::TXBUF) = transmitData;
        }
        restoreInterrupts(primask);
        if (ready) {
            return;
        }
    }
}

uint8_t UART_receiveData(uint32_t moduleInstance) {
    return static_cast<uint8_t>(uart(moduleInstance, eusci::RXBUF));
}

uint32_t UART_getEnabledInterruptStatus(uint32_t moduleInstance) {
    return static_cast<uint32_t>(uart(moduleInstance, eusci::IFG) &
                                 uart(moduleInstance, eusci::IE));
}

// Reading RXBUF clears the receive flag (the byte stays there for the next
// read). Only other flags are cleared through IFG, whose read-modify-write
// could write back a TXIFG that was clear when read and set meanwhile.
void UART_clearInterruptFlag(uint32_t moduleInstance, uint32_t mask) {
    if ((mask & eusci::IFG_UCRXIFG) != 0) {
        const uint16_t received = uart(moduleInstance, eusci::RXBUF);
        (void)received;
    }
    const uint32_t others = mask & ~static_cast<uint32_t>(eusci::IFG_UCRXIFG);
    if (others != 0) {
        uart(moduleInstance, eusci::IFG) =
            static_cast<uint16_t>(uart(moduleInstance, eusci::IFG) & ~others);
    }
}

// preScaler is already the PRESCALE field's value (code 8 = /256); resolution 1
// selects the 32-bit counter, mode 1 the periodic mode. The timer stays stopped.
void Timer32_initModule(uint32_t timer, uint32_t preScaler, uint32_t resolution, uint32_t mode) {
    uint32_t control = t32Reg(timer, t32::CONTROL) &
                       ~(t32::CONTROL_ONESHOT | t32::CONTROL_SIZE | t32::CONTROL_PRESCALE_MASK |
                         t32::CONTROL_MODE | t32::CONTROL_ENABLE);
    control |= preScaler & t32::CONTROL_PRESCALE_MASK;
    if (resolution != 0) {
        control |= t32::CONTROL_SIZE;
    }
    if (mode != 0) {
        control |= t32::CONTROL_MODE;
    }
    t32Reg(timer, t32::CONTROL) = control;
}

void Timer32_setCount(uint32_t timer, uint32_t count) {
    t32Reg(timer, t32::LOAD) = count;
}

void Timer32_startTimer(uint32_t timer, bool oneShotStart) {
    uint32_t control = t32Reg(timer, t32::CONTROL) & ~t32::CONTROL_ONESHOT;
    if (oneShotStart) {
        control |= t32::CONTROL_ONESHOT;
    }
    t32Reg(timer, t32::CONTROL) = control | t32::CONTROL_ENABLE;
}

void Timer32_haltTimer(uint32_t timer) {
    t32Reg(timer, t32::CONTROL) = t32Reg(timer, t32::CONTROL) & ~t32::CONTROL_ENABLE;
}

uint32_t Timer32_getValue(uint32_t timer) {
    return t32Reg(timer, t32::VALUE);
}

// Returns whether interrupts were masked before the call.
bool Interrupt_enableMaster(void) {
    uint32_t primask;
    __asm__ volatile("mrs %0, primask\n\tcpsie i" : "=r"(primask)::"memory");
    return (primask & 1u) != 0;
}

void Interrupt_enableInterrupt(uint32_t interruptNumber) {
    uint32_t word;
    uint32_t bit;
    if (nvicLine(interruptNumber, word, bit)) {
        reg32(nvic::ISER0 + word) = bit;
    }
}

void Interrupt_disableInterrupt(uint32_t interruptNumber) {
    uint32_t word;
    uint32_t bit;
    if (nvicLine(interruptNumber, word, bit)) {
        reg32(nvic::ICER0 + word) = bit;
        // The line is off before the caller's next instruction.
        __asm__ volatile("dsb\n\tisb" ::: "memory");
    }
}

}  // extern "C"
