// The host side's tick length and float rounding against the firmware's own,
// through the firmware's conversion compiled from its source.
#include <gtest/gtest.h>

#include <cstdint>

#include "protocol/report.h"

float secondsFromTicks(uint32_t ticks);  // firmware/main.cpp

namespace {

TEST(FirmwareAgreement, SecondsOfTicksAreTheFirmwaresToTheBit) {
    // One tick shows the constant itself; the rest its product over the
    // counter's range, and a tie between two floats.
    for (std::uint32_t ticks :
         {1u, 110u, 127u, 224u, 117188u, 16777215u, 1025390625u, 1123046875u, 0xFFFFFFFFu}) {
        EXPECT_EQ(protocol::secondsFloat(ticks), secondsFromTicks(ticks)) << ticks << " ticks";
    }
}

}  // namespace
