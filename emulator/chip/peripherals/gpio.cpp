// Digital I/O: pin levels, edge-detected pin flags, port interrupt lines.
#include "peripherals/gpio.h"

#include <bit>
#include <utility>

namespace emu {

namespace {

// Keeps each digital port's register bytes and outside drive in ports_ and derives the pin levels
// from them. Accepted register writes, the outside's calls and finished pull-up charges lead to
// update(), which refreshes the pull-ups, recomputes the levels, latches edge flags, sets the
// interrupt line and then tells the listeners. The bank's handlers store a written value first and
// then call written() to settle the pins. Port numbers count from 1, while ports_ and the
// interrupt lines count from 0.
constexpr std::uint32_t kPairs = 5;                             // PA..PE
constexpr std::uint32_t kPortsEnd = kPairs * Gpio::kPairBytes;  // port J and beyond from here

}  // namespace

// A register that is a field of the port, read and written as it is.
template <unsigned P, std::uint32_t Reg, std::uint8_t Gpio::Port::*Field>
Gpio::Bank::Register Gpio::field() {
    return {portRegister(P, Reg),
            1,
            0,
            0,
            0,
            [](Gpio& g, std::uint32_t) -> std::uint32_t { return g.ports_[P - 1].*Field; },
            [](Gpio& g, std::uint32_t v) {
                g.ports_[P - 1].*Field = static_cast<std::uint8_t>(v);
                g.written(P, Reg, static_cast<std::uint8_t>(v));
            }};
}

// One port's bytes of the pair's registers. IN and the vector are read-only:
// a write to them is ignored, as on the chip, without a note. Reading either
// byte of the vector counts as a read that changes state.
template <unsigned P>
void Gpio::declarePort(std::vector<Bank::Register>& all) {
    constexpr std::uint32_t iv = (P - 1) / 2 * kPairBytes + ((P - 1) % 2 == 0 ? kIvOdd : kIvEven);
    constexpr auto ignored = [](Gpio&, std::uint32_t) {};
    const Bank::Register declared[] = {
        {portRegister(P, kIn), 1, 0, 0, 0,
         [](Gpio& g, std::uint32_t) -> std::uint32_t { return g.ports_[P - 1].level; }, ignored},
        field<P, kOut, &Port::out>(),
        field<P, kDir, &Port::dir>(),
        field<P, kRen, &Port::ren>(),
        field<P, kDs, &Port::ds>(),
        field<P, kSel0, &Port::sel0>(),
        field<P, kSel1, &Port::sel1>(),
        {portRegister(P, kSelc), 1, 0, 0, 0, nullptr,
         [](Gpio& g, std::uint32_t v) {
             Port& p = g.ports_[P - 1];
             // Both select bits flip before the pins settle once, so a pin goes from SEL0 alone to
             // SEL1 alone without a moment as plain I/O.
             p.sel0 = static_cast<std::uint8_t>(p.sel0 ^ v);
             p.sel1 = static_cast<std::uint8_t>(p.sel1 ^ v);
             g.written(P, kSelc, static_cast<std::uint8_t>(v));
         }},
        {portRegister(P, kIes), 1, 0, 0, 0,
         [](Gpio& g, std::uint32_t) -> std::uint32_t { return g.ports_[P - 1].ies; },
         [](Gpio& g, std::uint32_t v) { g.writeEdgeSelect(P, static_cast<std::uint8_t>(v)); }},
        field<P, kIe, &Port::ie>(),
        field<P, kIfg, &Port::ifg>(),
        {iv, 1, 0, 0, 0, [](Gpio& g, std::uint32_t) -> std::uint32_t { return g.takeVector(P); },
         ignored, true, [](const Gpio& g, std::uint32_t) -> std::uint32_t { return g.vector(P); }},
        {iv + 1, 1, 0, 0, 0, nullptr, ignored, true},
    };
    all.insert(all.end(), std::begin(declared), std::end(declared));
}

std::vector<Gpio::Bank::Register> Gpio::registers() {
    std::vector<Bank::Register> all;
    [&all]<std::size_t... I>(std::index_sequence<I...>) {
        (declarePort<I + 1>(all), ...);
    }
    (std::make_index_sequence<kPorts>{});
    return all;
}

Gpio::Gpio(Clock& clock, IrqLines lines, UnmodelledNote note, const PowerUp& powerUp)
    : clock_(clock),
      lines_(lines),
      note_(note),
      pullupRise_(powerUp.pullupRise),
      powerUp_(powerUp),
      bank_("DIO", note, registers()) {
    // Levels are computed directly and not through update(), so power-up sets no flag and calls no
    // listener.
    for (unsigned k = 0; k < kPorts; ++k) {
        Port& p = ports_[k];
        p.ies = k < irqPorts() ? powerUp.ies[k] : 0xFF;
        p.out = powerUp.out[k];
        p.level = computeLevels(p);
    }
}

void Gpio::reset() {
    for (unsigned k = 0; k < kPorts; ++k) {
        Port& p = ports_[k];
        Port fresh;
        fresh.ies = k < irqPorts() ? powerUp_.ies[k] : 0xFF;
        fresh.out = powerUp_.out[k];
        fresh.extDriven = p.extDriven;  // the outside still drives what it drove
        fresh.extLevel = p.extLevel;
        // The old level is kept so that update() can compare the pins before and after the reset.
        fresh.level = p.level;
        p = fresh;      // pending pull-up charges no longer match a generation
        update(k + 1);  // the pins take their reset levels; listeners see the change
        p.ifg = 0;      // edges of the reset itself leave no flag
        // update() returns early when no level changed, so a line that was high before the reset
        // has to be dropped here.
        if (k + 1 <= irqPorts()) {
            updateLine(k + 1);
        }
    }
}

std::uint8_t Gpio::computeLevels(const Port& p) const {
    // The port's own drive wins, then the outside, then the pull resistor. With both selects 0,
    // DIR 0x01, OUT 0x03, REN 0x06, the outside holding pin 2 high and pin 1 charged, driven is
    // 0x01, external 0x04 and pulled 0x02, so the result is 0x07.
    const std::uint8_t io = static_cast<std::uint8_t>(~(p.sel0 | p.sel1));
    const std::uint8_t driven = static_cast<std::uint8_t>(p.dir & io);
    const std::uint8_t external = static_cast<std::uint8_t>(p.extDriven & ~driven);
    const std::uint8_t pulled = static_cast<std::uint8_t>(p.ren & ~driven & ~p.extDriven);
    // Floating pins read 0; a pulled-up pin reads high once charged.
    return static_cast<std::uint8_t>((p.out & driven) | (p.extLevel & external) |
                                     (p.out & pulled & p.charged));
}

void Gpio::trackPullUps(unsigned port) {
    Port& p = ports_[port - 1];
    const std::uint8_t io = static_cast<std::uint8_t>(~(p.sel0 | p.sel1));
    const std::uint8_t driven = static_cast<std::uint8_t>(p.dir & io);
    const auto now = static_cast<std::uint8_t>(p.ren & p.out & ~driven & ~p.extDriven);
    const auto started = static_cast<std::uint8_t>(now & ~p.pullingUp);
    p.pullingUp = now;
    if (pullupRise_ == 0) {
        p.charged = now;
        return;
    }
    // A pin that loses its pull-up loses its charge at once and waits the full rise time when the
    // pull-up returns.
    p.charged = static_cast<std::uint8_t>(p.charged & now);
    for (unsigned pin = 0; pin < 8; ++pin) {
        const auto bit = static_cast<std::uint8_t>(1u << pin);
        if ((now & bit) == 0) {
            // Generations start at 1, so zero matches no event and a charge under way is
            // abandoned.
            p.charging[pin] = 0;
        } else if (started & bit) {
            // Scheduled charges are not cancelled; each carries its own number. If a button is
            // pressed and released within the rise time, the older event finds a newer number and
            // the pin stays low until the second charge ends.
            const std::uint64_t generation = ++generation_;
            p.charging[pin] = generation;
            clock_.after(pullupRise_, [this, port, pin, bit, generation] {
                Port& q = ports_[port - 1];
                if (q.charging[pin] == generation && (q.pullingUp & bit) != 0) {
                    q.charged |= bit;
                    update(port);
                }
            });
        }
    }
}

void Gpio::update(unsigned port) {
    // Pull-ups come first because computeLevels() reads the charged bits they set.
    trackPullUps(port);
    Port& p = ports_[port - 1];
    const std::uint8_t levels = computeLevels(p);
    const std::uint8_t changed = static_cast<std::uint8_t>(levels ^ p.level);
    if (changed == 0) {
        return;
    }
    p.level = levels;
    if (port <= irqPorts()) {
        const std::uint8_t io = static_cast<std::uint8_t>(~(p.sel0 | p.sel1));
        // With IES 0x01, pin 0 falling and pin 1 rising give falling 0x01 and rising 0x02, and
        // both flags are set unless io masks the pin.
        const std::uint8_t rising = static_cast<std::uint8_t>(changed & levels);
        const std::uint8_t falling = static_cast<std::uint8_t>(changed & ~levels);
        // The flag is set on the selected edge whatever IE says, and kept until cleared.
        p.ifg |= static_cast<std::uint8_t>(io & ((rising & ~p.ies) | (falling & p.ies)));
        updateLine(port);
    }
    const Picos t = clock_.now();
    for (unsigned pin = 0; pin < 8; ++pin) {
        if (changed & (1u << pin)) {
            const bool level = ((levels >> pin) & 1u) != 0;
            for (auto& fn : listeners_) {
                fn(port, pin, level, t);
            }
        }
    }
}

void Gpio::updateLine(unsigned port) {
    if (port < 1 || port > irqPorts()) {
        return;
    }
    const Port& p = ports_[port - 1];
    lines_.set(port - 1, (p.ifg & p.ie) != 0);
}

void Gpio::setInput(unsigned port, unsigned pin, bool level) {
    Port& p = ports_[port - 1];
    const auto bit = static_cast<std::uint8_t>(1u << pin);
    // The outside's drive is remembered even while the port drives the pin, and shows once DIR is
    // cleared.
    p.extDriven |= bit;
    p.extLevel = static_cast<std::uint8_t>(level ? (p.extLevel | bit) : (p.extLevel & ~bit));
    update(port);
}

void Gpio::releaseInput(unsigned port, unsigned pin) {
    Port& p = ports_[port - 1];
    p.extDriven = static_cast<std::uint8_t>(p.extDriven & ~(1u << pin));
    update(port);
}

bool Gpio::pinLevel(unsigned port, unsigned pin) const {
    return ((ports_[port - 1].level >> pin) & 1u) != 0;
}

bool Gpio::moduleFunction(unsigned port, unsigned pin) const {
    const Port& p = ports_[port - 1];
    return (((p.sel0 | p.sel1) >> pin) & 1u) != 0;
}

std::uint8_t Gpio::vector(unsigned port) const {
    // 2 * (pin + 1) for the lowest pending enabled pin.
    const Port& p = ports_[port - 1];
    // Only enabled flags count and the lowest pin wins: IFG & IE of 0x18 has its lowest bit at 3
    // and gives 8.
    const auto pending = static_cast<std::uint8_t>(p.ifg & p.ie);
    return pending != 0 ? static_cast<std::uint8_t>(2 * (std::countr_zero(pending) + 1)) : 0;
}

std::uint8_t Gpio::takeVector(unsigned port) {
    const std::uint8_t v = vector(port);
    if (v != 0) {
        Port& p = ports_[port - 1];
        // Undoes the vector's formula: 8 / 2 - 1 is pin 3. Other flags stay, so the line remains
        // high while an enabled one is pending.
        p.ifg = static_cast<std::uint8_t>(p.ifg & ~(1u << (v / 2 - 1)));
        updateLine(port);
    }
    return v;
}

void Gpio::writeEdgeSelect(unsigned port, std::uint8_t value) {
    // A new edge whose end level the pin already holds counts as seen.
    Port& p = ports_[port - 1];
    // Only bits that change can set a flag. With the pin low and its IES bit going from 0 to 1,
    // toFalling has the bit set and the pin is flagged although no level moved.
    const auto changed = static_cast<std::uint8_t>(p.ies ^ value);
    const auto toFalling = static_cast<std::uint8_t>(changed & value & ~p.level);
    const auto toRising = static_cast<std::uint8_t>(changed & ~value & p.level);
    const auto io = static_cast<std::uint8_t>(~(p.sel0 | p.sel1));
    p.ies = value;
    if (port <= irqPorts()) {
        p.ifg |= static_cast<std::uint8_t>(io & (toFalling | toRising));
    }
    written(port, kIes, value);
}

void Gpio::written(unsigned port, std::uint32_t reg, std::uint8_t value) {
    // Ports past the interrupt lines hold these registers at fixed values, so what the handler
    // just stored is undone and the write is noted.
    if (port > irqPorts() && (reg == kIes || reg == kIe || reg == kIfg)) {
        Port& p = ports_[port - 1];
        p.ies = 0xFF;
        p.ie = 0;
        p.ifg = 0;
        note_(name() + " (pin interrupts of port " + std::to_string(port) + ")",
              portRegister(port, reg), value);
        return;
    }
    update(port);
    // A write to IE or IFG moves no pin and update() then returns early, so the line needs its own
    // refresh.
    updateLine(port);
}

std::uint32_t Gpio::read(std::uint32_t offset, unsigned size) {
    return bank_.read(*this, offset, size);
}

std::uint32_t Gpio::peek(std::uint32_t offset, unsigned size) {
    return bank_.peek(*this, offset, size);
}

bool Gpio::readIsPure(std::uint32_t offset, unsigned size) const {
    return bank_.pure(offset, size);
}

void Gpio::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    // A write that crosses kPortsEnd, 0xA0, is split low byte first: four bytes at 0x9E send two
    // to the bank and note the two at 0xA0 and 0xA1.
    if (offset + size <= kPortsEnd) {
        bank_.write(*this, offset, size, value);
        return;
    }
    for (unsigned i = 0; i < size; ++i) {
        const auto byte = static_cast<std::uint8_t>(value >> (8 * i));
        if (offset + i < kPortsEnd) {
            bank_.write(*this, offset + i, 1, byte);
        } else {
            note_(name() + " (port J or beyond)", offset + i, byte);
        }
    }
}

}  // namespace emu
