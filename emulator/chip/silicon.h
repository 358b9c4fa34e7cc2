// The silicon corner the emulated board plays: every behaviour the chip's
// documentation leaves open or gives only as a range, fixed to one value.
// The defaults are the board's long-standing behaviour; `--silicon KEY=VALUE,...`
// moves any of them to another value the documentation allows, so the image
// can be run against chips that differ where the documentation lets them.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "clock.h"

namespace emu {

struct SiliconError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Silicon {
    static constexpr unsigned kPorts = 10;

    // What a register holds at power-up when the documentation leaves it undefined.
    enum class Fill { Zero, Ones, Random };
    enum class Tlv { Factory, Erased, Zero };
    enum class TxStart { Immediate, OneBit };
    enum class Busy { AtTxbuf, AtStartBit };
    enum class RxIfg { StopEnd, StopMid };

    // Port registers with undefined reset values, port 1 at index 0.
    std::array<Fill, kPorts> ies = filled(Fill::Ones);
    std::array<Fill, kPorts> out = filled(Fill::Zero);
    Fill sram = Fill::Zero;  // Zero or Random
    // From enabling a pull-up on an undriven pin until the pin reads high.
    Picos pullupRise = 0;
    // A core-voltage change: CPM keeps the old level for `pmr` after the request,
    // with PMR_BUSY set over that time from `pmrBusyDelay` on.
    Picos pmr = 0;
    Picos pmrBusyDelay = 0;
    // Core-voltage requests the controller refuses (invalid-transition flag set,
    // level kept) before it carries one out, counted from power-up or reset;
    // kRefuseAlways: every one.
    unsigned pmrRefuse = 0;
    static constexpr unsigned kRefuseAlways = ~0u;
    // The DCO's own error against its calibration formula, percent.
    double dcoErrorPercent = 0.0;
    // The clock system's calibration words in the device descriptor.
    Tlv tlv = Tlv::Factory;
    // How far this chip's DCO lies from the nominal tuning constants, percent.
    // Its calibration words correct it, so it shows only when they are missing
    // (an image then tunes with the nominal constants).
    double uncalibratedErrorPercent = 0.0;
    // eUSCI_A: from a TXBUF write on an idle module to its start bit (and TXBUF
    // free again); whether UCBUSY rises at that write or only at the start bit;
    // where in the stop bit a received byte becomes readable.
    TxStart txStart = TxStart::Immediate;
    Busy busy = Busy::AtTxbuf;
    RxIfg rxifg = RxIfg::StopEnd;
    // The far end's own clock error, percent (its bit rate is its nominal one,
    // 24,000 bit/s or what a program on the pty set, times 1 + error / 100).
    double farBaudPercent = 0.0;
    // Power-up contents drawn for the random fills.
    std::uint64_t seed = 1;

    static constexpr std::array<Fill, kPorts> filled(Fill f) {
        std::array<Fill, kPorts> a{};
        a.fill(f);
        return a;
    }
};

// One row of the corner table (--help, README).
struct SiliconKey {
    const char* key;
    const char* values;
    const char* fallback;  // the default
    const char* what;
};
// The table as text, one key a line.
std::string siliconTable();

// Applies "KEY=VALUE[,KEY=VALUE...]" to `s`; a bad key or value throws SiliconError
// with a one-line message.
void applySilicon(std::string_view text, Silicon& s);

// The far end's clock error from "PERCENT" (-10 to 10, an optional sign and %),
// the value of `far-baud=`; throws SiliconError naming `key`.
double parseFarBaud(std::string_view value, std::string_view key = "far-baud");

// A corner with every key drawn at random from `seed` (the random fills use it too).
Silicon randomSilicon(std::uint64_t seed);
// The corner as KEY=VALUE text, only the keys that differ from the default.
std::string describeSilicon(const Silicon& s);

// Draws the power-up byte of a register with fill `f`.
std::uint8_t powerUpByte(Silicon::Fill f, std::mt19937_64& random);

}  // namespace emu
