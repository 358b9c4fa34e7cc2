// Digital I/O: pin levels, edge-detected pin flags, port interrupt lines.
#include "peripherals/gpio.h"

#include <bit>

namespace emu {

namespace {

constexpr std::uint32_t kPairs = 5;  // PA..PE
constexpr unsigned kIrqPorts = 6;    // ports 1 to 6 have pin interrupts

}  // namespace

Gpio::Gpio(Clock& clock, IrqLines lines, UnmodelledNote note, const PowerUp& powerUp)
    : clock_(clock),
      lines_(lines),
      note_(note),
      pullupRise_(powerUp.pullupRise),
      powerUp_(powerUp) {
    for (unsigned k = 0; k < kPorts; ++k) {
        Port& p = ports_[k];
        p.ies = k < kIrqPorts ? powerUp.ies[k] : 0xFF;
        p.out = powerUp.out[k];
        p.level = computeLevels(p);
    }
}

void Gpio::reset() {
    for (unsigned k = 0; k < kPorts; ++k) {
        Port& p = ports_[k];
        Port fresh;
        fresh.ies = k < kIrqPorts ? powerUp_.ies[k] : 0xFF;
        fresh.out = powerUp_.out[k];
        fresh.extDriven = p.extDriven;  // the outside still drives what it drove
        fresh.extLevel = p.extLevel;
        fresh.level = p.level;
        p = fresh;      // pending pull-up charges no longer match a generation
        update(k + 1);  // the pins take their reset levels; listeners see the change
        p.ifg = 0;      // edges of the reset itself leave no flag
        if (k + 1 <= kIrqPorts) {
            updateLine(k + 1);
        }
    }
}

std::uint8_t Gpio::computeLevels(const Port& p) const {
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
    p.charged = static_cast<std::uint8_t>(p.charged & now);
    for (unsigned pin = 0; pin < 8; ++pin) {
        const auto bit = static_cast<std::uint8_t>(1u << pin);
        if ((now & bit) == 0) {
            p.charging[pin] = 0;
        } else if (started & bit) {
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
    trackPullUps(port);
    Port& p = ports_[port - 1];
    const std::uint8_t levels = computeLevels(p);
    const std::uint8_t changed = static_cast<std::uint8_t>(levels ^ p.level);
    if (changed == 0) {
        return;
    }
    p.level = levels;
    if (port <= kIrqPorts) {
        const std::uint8_t io = static_cast<std::uint8_t>(~(p.sel0 | p.sel1));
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
    if (port < 1 || port > kIrqPorts) {
        return;
    }
    const Port& p = ports_[port - 1];
    lines_.set(port - 1, (p.ifg & p.ie) != 0);
}

void Gpio::setInput(unsigned port, unsigned pin, bool level) {
    Port& p = ports_[port - 1];
    const auto bit = static_cast<std::uint8_t>(1u << pin);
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

std::uint8_t Gpio::readByte(std::uint32_t offset) {
    const std::uint32_t pair = offset / kPairBytes;
    if (pair >= kPairs) {
        return 0;
    }
    const std::uint32_t reg = offset % kPairBytes;
    if (reg == kIvOdd || reg == kIvEven) {
        // Pin interrupt vector: 2 * (pin + 1) for the lowest pending enabled pin; reading clears
        // it.
        const unsigned port = pair * 2 + (reg == kIvOdd ? 1 : 2);
        Port& p = ports_[port - 1];
        const std::uint8_t pending = static_cast<std::uint8_t>(p.ifg & p.ie);
        for (unsigned pin = 0; pin < 8; ++pin) {
            if (pending & (1u << pin)) {
                p.ifg = static_cast<std::uint8_t>(p.ifg & ~(1u << pin));
                updateLine(port);
                return static_cast<std::uint8_t>(2 * (pin + 1));
            }
        }
        return 0;
    }
    if (reg == kIvOdd + 1 || reg == kIvEven + 1) {
        return 0;  // high byte of a vector
    }
    const unsigned port = pair * 2 + 1 + (reg & 1u);
    const Port& p = ports_[port - 1];
    switch (reg & ~1u) {
        case kIn:
            return p.level;
        case kOut:
            return p.out;
        case kDir:
            return p.dir;
        case kRen:
            return p.ren;
        case kDs:
            return p.ds;
        case kSel0:
            return p.sel0;
        case kSel1:
            return p.sel1;
        case kIes:
            return p.ies;
        case kIe:
            return p.ie;
        case kIfg:
            return p.ifg;
        default:
            return 0;
    }
}

void Gpio::writeByte(std::uint32_t offset, std::uint8_t value) {
    const std::uint32_t pair = offset / kPairBytes;
    const std::uint32_t reg = offset % kPairBytes;
    if (pair >= kPairs) {
        note_(name() + " (port J or beyond)", offset, value);
        return;
    }
    if (reg == kIvOdd || reg == kIvEven || reg == kIvOdd + 1 || reg == kIvEven + 1 ||
        (reg & ~1u) == kIn) {
        return;  // read-only
    }
    const unsigned port = pair * 2 + 1 + (reg & 1u);
    Port& p = ports_[port - 1];
    switch (reg & ~1u) {
        case kOut:
            p.out = value;
            break;
        case kDir:
            p.dir = value;
            break;
        case kRen:
            p.ren = value;
            break;
        case kDs:
            p.ds = value;
            break;
        case kSel0:
            p.sel0 = value;
            break;
        case kSel1:
            p.sel1 = value;
            break;
        case kSelc:
            p.sel0 ^= value;
            p.sel1 ^= value;
            break;
        case kIes: {
            // A new edge whose end level the pin already holds counts as seen.
            const auto changed = static_cast<std::uint8_t>(p.ies ^ value);
            const auto toFalling = static_cast<std::uint8_t>(changed & value & ~p.level);
            const auto toRising = static_cast<std::uint8_t>(changed & ~value & p.level);
            const auto io = static_cast<std::uint8_t>(~(p.sel0 | p.sel1));
            p.ies = value;
            if (port <= kIrqPorts) {
                p.ifg |= static_cast<std::uint8_t>(io & (toFalling | toRising));
            }
            break;
        }
        case kIe:
            p.ie = value;
            break;
        case kIfg:
            p.ifg = value;
            break;
        default:
            note_(name(), offset, value);
            return;
    }
    if (port > kIrqPorts && ((reg & ~1u) == kIes || (reg & ~1u) == kIe || (reg & ~1u) == kIfg)) {
        p.ies = 0xFF;
        p.ie = 0;
        p.ifg = 0;
        note_(name() + " (pin interrupts of port " + std::to_string(port) + ")", offset, value);
        return;
    }
    update(port);
    updateLine(port);
}

std::uint32_t Gpio::read(std::uint32_t offset, unsigned size) {
    std::uint32_t v = 0;
    if (size == 2 && (offset % kPairBytes == kIvOdd || offset % kPairBytes == kIvEven)) {
        return readByte(offset);
    }
    for (unsigned i = 0; i < size; ++i) {
        v |= static_cast<std::uint32_t>(readByte(offset + i)) << (8 * i);
    }
    return v;
}

std::uint32_t Gpio::peek(std::uint32_t offset, unsigned size) {
    const std::uint32_t reg = offset % kPairBytes;
    const std::uint32_t pair = offset / kPairBytes;
    if (pair >= kPairs || (reg != kIvOdd && reg != kIvEven)) {
        return read(offset, size);  // only the vectors change on a read
    }
    const Port& p = ports_[pair * 2 + (reg == kIvOdd ? 0 : 1)];
    const auto pending = static_cast<std::uint8_t>(p.ifg & p.ie);
    return pending != 0 ? 2u * (static_cast<unsigned>(std::countr_zero(pending)) + 1) : 0u;
}

bool Gpio::readIsPure(std::uint32_t offset, unsigned size) const {
    for (std::uint32_t at = offset; at < offset + size; ++at) {
        const std::uint32_t reg = at % kPairBytes;
        if (at / kPairBytes < kPairs &&
            (reg == kIvOdd || reg == kIvOdd + 1 || reg == kIvEven || reg == kIvEven + 1)) {
            return false;
        }
    }
    return true;
}

void Gpio::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    for (unsigned i = 0; i < size; ++i) {
        writeByte(offset + i, static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

}  // namespace emu
