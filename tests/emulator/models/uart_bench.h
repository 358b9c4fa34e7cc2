// The instrument's eUSCI_A2 on the link, the far end's port at the other end,
// and fakes for the rest of the board: the bench the link's model tests share.
#pragma once

#include <cstdint>

#include "fakes.h"
#include "link.h"
#include "peripherals/eusci_a.h"

namespace emu::test {

struct UartBench {
    Clock clock{30e6};
    FakeClocks clocks;
    FakeLines lines;
    FakeReporter reporter;
    Link link;
    EusciA uart;
    FarEndPort far{clock, link};

    // The eUSCI transmits on `tx`: the line the far end hears, or the pin's own
    // output where link faults stand between the two.
    explicit UartBench(Wire Link::*tx = &Link::tx)
        : uart("eUSCI_A2", clock, clocks, IrqLines(lines, chip::kUart), reporter, link.*tx,
               link.rx) {}

    // The instrument's settings: SMCLK, BRW 78, BRF 2, BRS 0, oversampling, 8N1,
    // the receive interrupt enabled.
    void configure(std::uint16_t brw = 78, std::uint16_t mctlw = 0x0021) {
        uart.write(EusciA::kCtlw0, 2, 0x0081);
        uart.write(EusciA::kBrw, 2, brw);
        uart.write(EusciA::kMctlw, 2, mctlw);
        uart.write(EusciA::kCtlw0, 2, 0x0080);
        uart.write(EusciA::kIe, 2, 0x0001);
    }
};

}  // namespace emu::test
