// Digital I/O ports 1 to 10 (paired into 16-bit registers PA..PE) and their
// pin interrupts on ports 1 to 6.
//
// A pin's level is what a board would measure: the output when the pin drives,
// else what the outside drives, else its pull resistor; a floating pin reads 0.
// An edge of the selected polarity sets the pin's flag whether or not its
// interrupt is enabled, and the flag stays until the firmware clears it; the
// port's line (its interrupt output port - 1) is high while any IFG & IE bit is set.
// The edge select and output registers are undefined after power-up on the
// chip; unless told otherwise they start at all ones (falling edge, the press
// of a button to ground) and at zero. Changing a pin's edge select while the
// pin already sits at the level the new edge ends in sets its flag (the chip
// may do so). A pull-up takes `pullupRise` to charge an undriven pin: the pin
// reads high, and its rising edge lands, only then.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "peripheral.h"
#include "register_bank.h"

namespace emu {

class Gpio : public Peripheral {
  public:
    static constexpr unsigned kPorts = 10;
    // Register offsets inside a port pair (odd port at +0, even port at +1); the
    // pairs PA..PE follow one another, kPairBytes apart.
    static constexpr std::uint32_t kIn = 0x00, kOut = 0x02, kDir = 0x04, kRen = 0x06, kDs = 0x08,
                                   kSel0 = 0x0A, kSel1 = 0x0C, kIvOdd = 0x0E, kSelc = 0x16,
                                   kIes = 0x18, kIe = 0x1A, kIfg = 0x1C, kIvEven = 0x1E;
    static constexpr std::uint32_t kPairBytes = 0x20;
    // Offset of the byte register `reg` (not a vector register) of port 1..10.
    static constexpr std::uint32_t portRegister(unsigned port, std::uint32_t reg) {
        return (port - 1) / 2 * kPairBytes + reg + (port - 1) % 2;
    }

    // A pin changed level (port 1..10, pin 0..7), at device time t.
    using PinListener = std::function<void(unsigned port, unsigned pin, bool level, Picos t)>;

    struct PowerUp {
        std::array<std::uint8_t, kPorts> ies = all(0xFF);
        std::array<std::uint8_t, kPorts> out = all(0x00);
        Picos pullupRise = 0;

        static constexpr std::array<std::uint8_t, kPorts> all(std::uint8_t v) {
            std::array<std::uint8_t, kPorts> a{};
            a.fill(v);
            return a;
        }
    };

    Gpio(Clock& clock, IrqLines lines, UnmodelledNote note) : Gpio(clock, lines, note, PowerUp{}) {}
    Gpio(Clock& clock, IrqLines lines, UnmodelledNote note, const PowerUp& powerUp);

    std::string name() const override { return "DIO"; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void reset() override;
    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    // The vector registers without clearing the flag a read clears.
    std::uint32_t peek(std::uint32_t offset, unsigned size) override;
    // Only a read of a vector register changes anything.
    bool readIsPure(std::uint32_t offset, unsigned size) const override;

    // The outside drives the pin to `level` (a button pressed: low).
    void setInput(unsigned port, unsigned pin, bool level);
    // The outside lets go of the pin (a button released): pull resistor or floating.
    void releaseInput(unsigned port, unsigned pin);

    // Level on the pin now.
    bool pinLevel(unsigned port, unsigned pin) const;
    // True while the pin serves a module (SEL0 or SEL1 set).
    bool moduleFunction(unsigned port, unsigned pin) const;
    // Register contents of a port (port 1..10).
    std::uint8_t out(unsigned port) const { return ports_[port - 1].out; }
    std::uint8_t dir(unsigned port) const { return ports_[port - 1].dir; }
    std::uint8_t interruptFlags(unsigned port) const { return ports_[port - 1].ifg; }
    std::uint8_t interruptEnables(unsigned port) const { return ports_[port - 1].ie; }
    std::uint8_t edgeSelect(unsigned port) const { return ports_[port - 1].ies; }

    // Every change of a pin's level, output or input.
    void addPinListener(PinListener fn) { listeners_.push_back(std::move(fn)); }

  private:
    struct Port {
        std::uint8_t out = 0, dir = 0, ren = 0, ds = 0, sel0 = 0, sel1 = 0;
        std::uint8_t ies = 0xFF, ie = 0, ifg = 0;
        std::uint8_t extDriven = 0;               // pins the outside drives
        std::uint8_t extLevel = 0;                // their levels
        std::uint8_t level = 0;                   // levels last seen on the pins
        std::uint8_t pullingUp = 0;               // undriven pins with their pull-up on
        std::uint8_t charged = 0;                 // of those, the ones the pull-up has charged
        std::array<std::uint64_t, 8> charging{};  // generation of each pin's charge
    };

    using Bank = chip::RegisterBank<Gpio>;
    static std::vector<Bank::Register> registers();
    template <unsigned P>
    static void declarePort(std::vector<Bank::Register>& all);
    template <unsigned P, std::uint32_t Reg, std::uint8_t Port::*Field>
    static Bank::Register field();
    // After a write of `value` to register `reg` of a port: the pins settle.
    void written(unsigned port, std::uint32_t reg, std::uint8_t value);
    void writeEdgeSelect(unsigned port, std::uint8_t value);
    // The port's pin interrupt vector; a read of it (take) clears the flag it names.
    std::uint8_t vector(unsigned port) const;
    std::uint8_t takeVector(unsigned port);
    std::uint8_t computeLevels(const Port& p) const;
    void trackPullUps(unsigned port);
    void update(unsigned port);  // re-evaluates levels, edges, the interrupt line
    void updateLine(unsigned port);

    Clock& clock_;
    IrqLines lines_;
    // Ports 1 to this one have pin interrupts, a device line each.
    unsigned irqPorts() const { return lines_.count(); }
    UnmodelledNote note_;
    std::array<Port, kPorts> ports_{};
    Picos pullupRise_;
    PowerUp powerUp_;
    std::uint64_t generation_ = 0;
    std::vector<PinListener> listeners_;
    Bank bank_;
};

}  // namespace emu
