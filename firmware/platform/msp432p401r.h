// Register map of the MSP432P401R parts this firmware touches: addresses, offsets
// and bit fields as the device's reference manual and datasheet publish them, plus
// the volatile accessors every register access goes through.
#pragma once

#include <stdint.h>

namespace msp432 {

inline volatile uint32_t& reg32(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}
inline volatile uint16_t& reg16(uint32_t address) {
    return *reinterpret_cast<volatile uint16_t*>(address);
}
inline volatile uint8_t& reg8(uint32_t address) {
    return *reinterpret_cast<volatile uint8_t*>(address);
}

// Memory map.
constexpr uint32_t FLASH_BASE = 0x00000000u;
constexpr uint32_t TLV_BASE = 0x00201000u;
constexpr uint32_t SRAM_BASE = 0x20000000u;

// Device descriptor (TLV): factory calibration of the DCO. The FCAL words hold
// a 10-bit value; the K words hold an IEEE-754 single. The clock-system block
// opens with its tag and its length; the calibration words follow at fixed
// offsets.
namespace tlv {
constexpr uint32_t CS_CAL_TAG = TLV_BASE + 0x44u;
constexpr uint32_t CS_CAL_LEN = TLV_BASE + 0x48u;
constexpr uint32_t DCOIR_FCAL_RSEL04 = TLV_BASE + 0x4Cu;
constexpr uint32_t DCOIR_FCAL_RSEL5 = TLV_BASE + 0x50u;
constexpr uint32_t DCOIR_CONSTK_RSEL04 = TLV_BASE + 0x64u;
constexpr uint32_t DCOIR_CONSTK_RSEL5 = TLV_BASE + 0x68u;
constexpr uint32_t FCAL_MASK = 0x3FFu;
// Above any K a device's calibration holds (a few hundredths).
constexpr float CONSTK_MAX = 1.0f;
// Words of the block up to the last one read here (DCOIR_CONSTK_RSEL5): a
// shorter block does not hold them.
constexpr uint32_t CS_CAL_WORDS_USED = (DCOIR_CONSTK_RSEL5 + 4u - DCOIR_FCAL_RSEL04) / 4u;
// Calibration taken when the device's is missing: a typical chip's constants
// for the internal resistor (ranges 0 to 4, range 5). A chip's own may differ;
// the tune they give lands near the target rather than at the range's centre.
constexpr uint32_t NOMINAL_FCAL_RSEL04 = 600u;
constexpr uint32_t NOMINAL_FCAL_RSEL5 = 610u;
constexpr float NOMINAL_CONSTK_RSEL04 = 0.02f;
constexpr float NOMINAL_CONSTK_RSEL5 = 0.021f;
}  // namespace tlv

// System control block (ARM Cortex-M4).
namespace scb {
constexpr uint32_t VTOR = 0xE000ED08u;
constexpr uint32_t CPACR = 0xE000ED88u;
constexpr uint32_t CPACR_CP10_CP11_FULL = 0xFu << 20;  // CP10 bits 21:20, CP11 bits 23:22
}  // namespace scb

// Nested vectored interrupt controller. Device interrupt n (vector entry 16 + n)
// is bit n mod 32 of word n / 32.
namespace nvic {
constexpr uint32_t ISER0 = 0xE000E100u;
constexpr uint32_t ICER0 = 0xE000E180u;
constexpr uint32_t FIRST_DEVICE_ENTRY = 16u;
constexpr uint32_t DEVICE_INTERRUPTS = 41u;
}  // namespace nvic

// System controller.
namespace sysctl {
constexpr uint32_t SRAM_BANKEN = 0xE0043014u;
constexpr uint32_t SRAM_BANKEN_ALL = 0x80u;  // BNK7_EN: banks 0 to 7 on
}  // namespace sysctl

// Watchdog timer A (16-bit control register).
namespace wdt {
constexpr uint32_t CTL = 0x4000480Cu;
constexpr uint16_t PASSWORD = 0x5A00u;  // written to bits 15:8; reads back as 0x69
constexpr uint16_t WDTHOLD = 1u << 7;
constexpr uint16_t LOW_BYTE = 0x00FFu;
}  // namespace wdt

// Clock system.
namespace cs {
constexpr uint32_t BASE = 0x40010400u;
constexpr uint32_t KEY = BASE + 0x00u;
constexpr uint32_t CTL0 = BASE + 0x04u;
constexpr uint32_t CTL1 = BASE + 0x08u;
constexpr uint32_t KEY_UNLOCK = 0x695Au;
constexpr uint32_t KEY_LOCK = 0u;

constexpr uint32_t CTL0_DCOTUNE_MASK = 0x3FFu;  // bits 9:0, two's complement
constexpr uint32_t CTL0_DCORSEL_SHIFT = 16u;
constexpr uint32_t CTL0_DCORSEL_MASK = 7u << CTL0_DCORSEL_SHIFT;
constexpr uint32_t CTL0_DCORES = 1u << 22;
constexpr uint32_t CTL0_DCOEN = 1u << 23;
constexpr uint32_t CTL0_RESET_RANGE = 1u << CTL0_DCORSEL_SHIFT;  // range 1, 3 MHz

constexpr uint32_t CTL1_SELM_BIT2 = 1u << 2;
constexpr uint32_t CTL1_DIVM_MASK = 7u << 16;

// DCO ranges: range r spans [1 MHz << r, 2 MHz << r) around 1.5 MHz << r.
constexpr uint32_t DCO_RANGES = 6u;
constexpr uint32_t DCO_RANGE5 = 5u;
constexpr uint32_t DCO_RANGE0_LOW_HZ = 1000000u;
constexpr uint32_t DCO_RANGE0_CENTRE_HZ = 1500000u;
constexpr float DCO_TUNE_FCAL_REFERENCE = 768.0f;
constexpr int32_t DCO_TUNE_MIN = -512;
constexpr int32_t DCO_TUNE_MAX = 511;
}  // namespace cs

// Power control manager: core voltage level.
namespace pcm {
constexpr uint32_t BASE = 0x40010000u;
constexpr uint32_t CTL0 = BASE + 0x00u;
constexpr uint32_t CTL1 = BASE + 0x04u;
constexpr uint32_t IFG = BASE + 0x0Cu;
constexpr uint32_t CLRIFG = BASE + 0x10u;
constexpr uint32_t KEY = 0x695Au << 16;  // bits 31:16 on write; reads back 0xA596
constexpr uint32_t KEY_MASK = 0xFFFFu << 16;
constexpr uint32_t CTL0_AMR_MASK = 0xFu;  // requested active mode, bits 3:0
constexpr uint32_t CTL0_CPM_SHIFT = 8u;   // current power mode, bits 13:8
constexpr uint32_t CTL0_CPM_MASK = 0x3Fu << CTL0_CPM_SHIFT;
constexpr uint32_t AM_LDO_VCORE0 = 0u;
constexpr uint32_t AM_LDO_VCORE1 = 1u;
constexpr uint32_t CTL1_PMR_BUSY = 1u << 8;
// Active-mode invalid transition: the request was refused (IFG bit 2, cleared
// by writing the same bit to CLRIFG).
constexpr uint32_t IFG_AM_INVALID_TR = 1u << 2;
// Requests of a core-voltage level before giving up, and polls of a change
// under way before it counts as unanswered: a poll takes at least five cycles
// at the 3 MHz MCLK of start-up, so this is over 160 ms. The device's own
// change time is not published; it is expected in microseconds.
constexpr uint32_t REQUEST_ATTEMPTS = 4u;
constexpr uint32_t CHANGE_POLLS = 100000u;
// Highest MCLK each core voltage level allows (datasheet operating conditions).
constexpr uint32_t VCORE0_MAX_MCLK_HZ = 24000000u;
}  // namespace pcm

// Flash controller: read control of the two main banks.
namespace flctl {
constexpr uint32_t BASE = 0x40011000u;
constexpr uint32_t BANK0_RDCTL = BASE + 0x10u;
constexpr uint32_t BANK1_RDCTL = BASE + 0x14u;
constexpr uint32_t RDCTL_BUFI = 1u << 4;
constexpr uint32_t RDCTL_BUFD = 1u << 5;
constexpr uint32_t RDCTL_WAIT_SHIFT = 12u;
constexpr uint32_t RDCTL_WAIT_MASK = 0xFu << RDCTL_WAIT_SHIFT;
// Flash reads need wait states above this MCLK; two are enough for every MCLK the
// device allows (up to 48 MHz).
constexpr uint32_t NO_WAIT_MAX_MCLK_HZ = 16000000u;
constexpr uint32_t WAIT_STATES_ABOVE = 2u;
}  // namespace flctl

// eUSCI_A in UART mode; 16-bit registers at these offsets from the module base.
namespace eusci {
constexpr uint32_t CTLW0 = 0x00u;
constexpr uint32_t BRW = 0x06u;
constexpr uint32_t MCTLW = 0x08u;
constexpr uint32_t STATW = 0x0Au;
constexpr uint32_t RXBUF = 0x0Cu;
constexpr uint32_t TXBUF = 0x0Eu;
constexpr uint32_t IE = 0x1Au;
constexpr uint32_t IFG = 0x1Cu;

constexpr uint16_t CTLW0_UCSWRST = 1u << 0;
constexpr uint16_t CTLW0_UCSSEL_MASK = 3u << 6;
constexpr uint16_t CTLW0_UCMODE_MASK = 3u << 9;
constexpr uint16_t CTLW0_UCSPB = 1u << 11;
constexpr uint16_t CTLW0_UCMSB = 1u << 13;
constexpr uint16_t CTLW0_UCPAR = 1u << 14;  // 1 = even parity
constexpr uint16_t CTLW0_UCPEN = 1u << 15;

constexpr uint16_t MCTLW_UCOS16 = 1u << 0;
constexpr uint16_t STATW_UCBUSY = 1u << 0;  // transmitting or receiving
constexpr uint32_t MCTLW_UCBRF_SHIFT = 4u;
constexpr uint16_t MCTLW_UCBRF_MASK = 0xFu << MCTLW_UCBRF_SHIFT;
constexpr uint32_t MCTLW_UCBRS_SHIFT = 8u;
constexpr uint16_t MCTLW_UCBRS_MASK = 0xFFu << MCTLW_UCBRS_SHIFT;

constexpr uint16_t IFG_UCRXIFG = 1u << 0;
constexpr uint16_t IFG_UCTXIFG = 1u << 1;  // TXBUF can take a byte
// Polls of an idle module with TXIFG clear after which the flag counts as lost:
// each poll takes over ten cycles, so this is over a character time (10 bits
// of 1250 clock periods) with MCLK at the bit clock's rate.
constexpr uint32_t TX_LOST_FLAG_POLLS = 2000u;
}  // namespace eusci

// Timer32; registers of one timer at these offsets from its base.
namespace t32 {
constexpr uint32_t LOAD = 0x00u;
constexpr uint32_t VALUE = 0x04u;
constexpr uint32_t CONTROL = 0x08u;

constexpr uint32_t CONTROL_ONESHOT = 1u << 0;
constexpr uint32_t CONTROL_SIZE = 1u << 1;  // 1 = 32-bit counter
constexpr uint32_t CONTROL_PRESCALE_MASK = 3u << 2;
constexpr uint32_t CONTROL_MODE = 1u << 6;  // 1 = periodic, 0 = free-running
constexpr uint32_t CONTROL_ENABLE = 1u << 7;
}  // namespace t32

// Digital I/O. Ports pair into 16-bit registers: the odd port of a pair is the
// low byte, the even port the high byte; pairs are 0x20 apart.
namespace dio {
constexpr uint32_t BASE = 0x40004C00u;
constexpr uint32_t PAIR_STRIDE = 0x20u;
constexpr uint32_t IN = 0x00u;
constexpr uint32_t OUT = 0x02u;
constexpr uint32_t DIR = 0x04u;
constexpr uint32_t REN = 0x06u;
constexpr uint32_t SEL0 = 0x0Au;
constexpr uint32_t SEL1 = 0x0Cu;
constexpr uint32_t IES = 0x18u;  // 1: the falling edge sets the flag
constexpr uint32_t IE = 0x1Au;
constexpr uint32_t IFG = 0x1Cu;

// Polls of a pin waiting for its pull-up to charge it: well over 10 ms at 30 MHz
// (a poll takes over five cycles), ages for a pull-up on a bare pin.
constexpr uint32_t PULLUP_SETTLE_POLLS = 100000u;

// Address of register `offset` of port `port` (1 to 10).
constexpr uint32_t portRegister(uint32_t port, uint32_t offset) {
    return BASE + ((port - 1u) / 2u) * PAIR_STRIDE + offset + ((port - 1u) % 2u);
}
}  // namespace dio

}  // namespace msp432
