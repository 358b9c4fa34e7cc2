// The system control space as a peripheral: its reset, and word, halfword and
// byte accesses dispatched through the register table (scs_registers.cpp).
#include "scs.h"

namespace emu {

SystemControl::SystemControl(UnmodelledNote note) : note_(note) {
    reset();  // the registers' reset values come from the table
}

void SystemControl::reset() {
    pending_.reset();
    active_.reset();
    enabled_.reset();
    priority_.fill(0);
    current_ = 0;
    for (const Register& r : registers()) {
        if (r.field != nullptr) {
            this->*(r.field) = r.reset;
        }
    }
    prigroup_ = shcsr_ = cfsr_ = hfsr_ = 0;
    refresh();
}

const SystemControl::Register* SystemControl::registerAt(std::uint32_t offset) {
    for (const Register& r : registers()) {
        if (offset - r.offset < r.bytes) {
            return &r;
        }
    }
    return nullptr;
}

std::uint32_t SystemControl::readWord(std::uint32_t offset) const {
    const Register* r = registerAt(offset);
    if (r == nullptr) {
        return 0;
    }
    return r->field != nullptr ? this->*(r->field) : r->read(*this, offset);
}

void SystemControl::writeWord(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) {
    const Register* r = registerAt(offset);
    if (r == nullptr || (r->field == nullptr && r->write == nullptr)) {
        note_(name(), offset, value);
        return;
    }
    if (r->field != nullptr) {
        std::uint32_t& reg = this->*(r->field);
        const std::uint32_t changed = mask & r->writable;
        reg = (reg & ~changed) | (value & changed);
        return;
    }
    r->write(*this, offset, value & mask, mask);
}

std::uint32_t SystemControl::read(std::uint32_t offset, unsigned size) {
    const unsigned shift = 8 * (offset & 3);
    const std::uint32_t word = readWord(offset & ~3u) >> shift;
    return size >= 4 ? word : word & ((1u << (8 * size)) - 1);
}

void SystemControl::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    const unsigned shift = 8 * (offset & 3);
    const std::uint32_t mask = size >= 4 ? 0xFFFFFFFFu : (((1u << (8 * size)) - 1) << shift);
    writeWord(offset & ~3u, value << shift, mask);
}

}  // namespace emu
