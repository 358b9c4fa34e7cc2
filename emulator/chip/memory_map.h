// The MSP432P401R's memory map, in one table: every region the board maps and
// every model's register window, with the device interrupt lines the model
// raises. The bus, the board, the image checks and the debugger's memory map
// all read it; a model never knows its own address or line numbers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace emu::chip {

struct Block {
    enum class Kind {
        Flash,        // main flash: code, erased reads as ones
        Information,  // information memory (flash), holding the device descriptor
        Descriptor,   // the device descriptor (TLV), inside the information memory
        Sram,
        Space,  // a peripheral space: MMIO into which models are attached
        Model,  // one model's register window inside a space
    };
    std::string_view name;
    std::uint32_t base;
    std::uint32_t size;
    Kind kind;
    // The model's first device interrupt line (n, vector entry 16 + n) and how
    // many consecutive lines it raises; 0 lines: it raises none.
    unsigned interrupt = 0;
    unsigned interrupts = 0;

    constexpr bool contains(std::uint32_t address) const { return address - base < size; }
    // Line `index` of the model's lines (Timer32: 0 timer 1, 1 timer 2, 2 combined).
    constexpr unsigned line(unsigned index) const { return interrupt + index; }
};

using Kind = Block::Kind;

// Model names are the names the models report in messages and the access log.
inline constexpr std::array kMemoryMap = {
    Block{"flash", 0x00000000, 256 * 1024, Kind::Flash},
    Block{"information memory", 0x00200000, 16 * 1024, Kind::Information},
    Block{"device descriptor", 0x00201000, 0x1000, Kind::Descriptor},
    Block{"SRAM", 0x20000000, 64 * 1024, Kind::Sram},
    Block{"peripheral", 0x40000000, 0x100000, Kind::Space},
    Block{"private peripheral bus", 0xE0000000, 0x100000, Kind::Space},
    Block{"eUSCI_A2", 0x40001800, 0x20, Kind::Model, 18, 1},
    Block{"WDT_A", 0x40004800, 0x10, Kind::Model, 3, 1},  // interval mode
    Block{"DIO", 0x40004C00, 0x140, Kind::Model, 35, 6},  // ports 1 to 6
    Block{"Timer32", 0x4000C000, 0x40, Kind::Model, 25, 3},
    Block{"PCM", 0x40010000, 0x400, Kind::Model},
    Block{"CS", 0x40010400, 0x400, Kind::Model},
    Block{"FLCTL", 0x40011000, 0x400, Kind::Model},
    Block{"SCS", 0xE000E000, 0x1000, Kind::Model},
    Block{"SYSCTL", 0xE0043000, 0x1000, Kind::Model},
};

// The block of that name; naming one that is not in the table does not compile
// where the result is needed at compile time.
constexpr const Block& block(std::string_view name) {
    for (const Block& b : kMemoryMap) {
        if (b.name == name) {
            return b;
        }
    }
    throw "no such block in the memory map";
}

inline constexpr const Block& kFlash = block("flash");
inline constexpr const Block& kInformation = block("information memory");
inline constexpr const Block& kDescriptor = block("device descriptor");
inline constexpr const Block& kSram = block("SRAM");
inline constexpr const Block& kPeripheralSpace = block("peripheral");
inline constexpr const Block& kPrivateBus = block("private peripheral bus");
inline constexpr const Block& kUart = block("eUSCI_A2");
inline constexpr const Block& kWatchdog = block("WDT_A");
inline constexpr const Block& kPorts = block("DIO");
inline constexpr const Block& kTimer32 = block("Timer32");
inline constexpr const Block& kPcm = block("PCM");
inline constexpr const Block& kClockSystem = block("CS");
inline constexpr const Block& kFlashController = block("FLCTL");
inline constexpr const Block& kSystemControl = block("SCS");
inline constexpr const Block& kSysCtl = block("SYSCTL");

// No part of the chip lies here, so the emulator borrows this address for a
// moment: a spacer block while memory is mapped, a page for the store check.
inline constexpr std::uint32_t kBorrowedBase = 0xF0000000;

}  // namespace emu::chip
