// The host side's tick length, float rounding and report line against the
// firmware's own, through the firmware compiled from its source on the
// recording fake of the peripheral layer.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "application.h"
#include "fake_driverlib.h"
#include "platform/driverlib.h"
#include "protocol/report.h"

namespace {

TEST(FirmwareAgreement, SecondsOfTicksAreTheFirmwaresToTheBit) {
    // One tick shows the constant itself; the rest its product over the
    // counter's range, and a tie between two floats.
    for (std::uint32_t ticks :
         {1u, 110u, 127u, 224u, 117188u, 16777215u, 1025390625u, 1123046875u, 0xFFFFFFFFu}) {
        EXPECT_EQ(protocol::secondsFloat(ticks), secondsFromTicks(ticks)) << ticks << " ticks";
    }
}

// What the firmware's receive handler sends when `digit` arrives after the
// timer ran for `ticks`.
std::string firmwareLine(std::uint8_t digit, std::uint32_t ticks) {
    fake::reset();
    fake::board().uartEnabled = EUSCI_A_UART_RECEIVE_INTERRUPT_FLAG;
    fake::board().timerValue = 0xFFFFFFFFu - ticks;
    fake::board().timerRunning = true;
    fake::receive(digit);
    EUSCIA2_IRQHandler();
    return fake::board().sent;
}

TEST(FirmwareAgreement, ReportLinesAreTheFirmwaresByteForByte) {
    // The counter's ends, the float's last exact integer and the tie, then
    // counts spread over every order of magnitude (fixed seed).
    std::vector<std::uint32_t> ticks = {0u,        1u,        110u,        117188u,
                                        16777215u, 16777217u, 1025390625u, 0xFFFFFFFFu};
    std::mt19937 random(24);
    for (int n = 0; n < 3000; ++n) {
        const unsigned bits = 1 + random() % 32;
        ticks.push_back(static_cast<std::uint32_t>(random() >> (32 - bits)));
    }
    for (std::size_t n = 0; n < ticks.size(); ++n) {
        const auto digit = static_cast<std::uint8_t>('1' + n % 8);
        ASSERT_EQ(protocol::reportLine(digit, ticks[n]), firmwareLine(digit, ticks[n]))
            << ticks[n] << " ticks";
    }
}

}  // namespace
