// A model's registers declared as a table: where each lies, its width, its
// reset value, which bits a write keeps and which a written one clears, and
// hooks for what the table cannot say (a computed read, what a write sets in
// motion). The bank keeps the stored values, splits an access of another width
// into the bytes of the registers it covers, and notes every write the model
// does not take: to an offset with no register, or to a read-only one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "peripheral.h"

namespace emu::chip {

template <class Model>
class RegisterBank {
  public:
    // A write as the processor made it.
    struct Access {
        std::uint32_t offset;
        unsigned size;
        std::uint32_t value;
    };

    struct Register {
        std::uint32_t offset;
        unsigned width;  // bytes: 1, 2 or 4
        std::uint32_t reset;
        std::uint32_t writable;    // bits a write stores
        std::uint32_t clearOnOne;  // bits a write of one clears (W1C)
        // What a read returns, from the stored value; none: the stored value.
        // A read hook changes nothing in the model (the read is pure) unless
        // `sideEffect` says it does (Timer32 folds elapsed time in on a read).
        std::uint32_t (*read)(Model&, std::uint32_t stored) = nullptr;
        // Called after a write has been stored, with the whole register's value
        // as written (other bytes of a narrower write at their stored values).
        // A register with a hook takes every write: the hook notes what it ignores.
        void (*written)(Model&, std::uint32_t value) = nullptr;
        bool sideEffect = false;
        // What a read with a side effect would return, without the effect (a
        // debugger's look); none: the read itself.
        std::uint32_t (*peek)(const Model&, std::uint32_t stored) = nullptr;
        // A register that takes only whole writes: an access that covers it in
        // another way (one of its bytes, or more than it) stores nothing and
        // calls this hook instead, once, with the access as made.
        void (*partial)(Model&, const Access&) = nullptr;
    };

    RegisterBank(std::string name, UnmodelledNote note, std::vector<Register> registers)
        : name_(std::move(name)), note_(note), registers_(std::move(registers)) {
        values_.resize(registers_.size());
        // Which register holds each byte offset, so that finding one costs a load.
        for (std::size_t i = 0; i < registers_.size(); ++i) {
            const Register& r = registers_[i];
            if (slots_.size() < r.offset + r.width) {
                slots_.resize(r.offset + r.width);
            }
            slots_[r.offset].starts = static_cast<std::uint8_t>(r.width);
            for (unsigned k = 0; k < r.width; ++k) {
                slots_[r.offset + k].owner = static_cast<std::uint16_t>(i);
                if (r.sideEffect) {
                    const std::uint32_t at = r.offset + k;
                    if (sideEffects_.size() <= at / 64) {
                        sideEffects_.resize(at / 64 + 1);
                    }
                    sideEffects_[at / 64] |= std::uint64_t{1} << (at % 64);
                }
            }
        }
        reset();
    }

    void reset() {
        for (std::size_t i = 0; i < registers_.size(); ++i) {
            values_[i] = registers_[i].reset;
        }
    }

    // `size` bytes at `offset`: each byte from the register holding it; a byte
    // of no register reads 0.
    std::uint32_t read(Model& model, std::uint32_t offset, unsigned size) const {
        if (const std::size_t i = whole(offset, size); i != kNone) {
            return readRegister(model, i);  // the common case: one register, its width
        }
        return split(model, offset, size, false);
    }

    // The same read through the peek hooks: nothing changes where they are given.
    std::uint32_t peek(Model& model, std::uint32_t offset, unsigned size) const {
        if (const std::size_t i = whole(offset, size); i != kNone) {
            return peekRegister(model, i);
        }
        return split(model, offset, size, true);
    }

    // True when reading changes nothing: no register covered has a side effect.
    bool pure(std::uint32_t offset, unsigned size) const {
        // One bit per byte offset: the bits of the `size` bytes from `offset`.
        const std::uint64_t bytes = (std::uint64_t{1} << size) - 1;
        const std::size_t word = offset / 64;
        const unsigned bit = offset % 64;
        std::uint64_t hit = word < sideEffects_.size() ? sideEffects_[word] >> bit & bytes : 0;
        if (bit + size > 64 && word + 1 < sideEffects_.size()) {
            hit |= sideEffects_[word + 1] << (64 - bit) & bytes;
        }
        return hit == 0;
    }

    void write(Model& model, std::uint32_t offset, unsigned size, std::uint32_t value) {
        if (const std::size_t i = whole(offset, size); i != kNone) {
            writeRegister(model, i, value, lanes(registers_[i].width));
            return;
        }
        if (!covers(offset, size)) {
            note_(name_, offset, value);  // no register there at all: one note
            return;
        }
        for (unsigned k = 0; k < size; ++k) {
            if (const std::size_t i = at(offset + k); i != kNone && registers_[i].partial) {
                registers_[i].partial(model, Access{offset, size, value});  // the whole access
                return;
            }
        }
        for (unsigned k = 0; k < size;) {
            const std::size_t i = at(offset + k);
            if (i == kNone) {
                note_(name_, offset + k, (value >> (8 * k)) & 0xFFu);
                ++k;
                continue;
            }
            const Register& r = registers_[i];
            const unsigned shift = 8 * (offset + k - r.offset);
            const unsigned n = std::min(size - k, r.width - (offset + k - r.offset));
            const std::uint32_t part = (value >> (8 * k)) & lanes(n);
            writeRegister(model, i, part << shift, lanes(n) << shift);
            k += n;
        }
    }

    // The stored value of the register at `offset` (which must be declared).
    std::uint32_t stored(std::uint32_t offset) const { return values_[at(offset)]; }
    void store(std::uint32_t offset, std::uint32_t value) { values_[at(offset)] = value; }
    const UnmodelledNote& note() const { return note_; }

  private:
    static constexpr std::size_t kNone = ~std::size_t{0};
    static constexpr std::uint16_t kNoRegister = 0xFFFF;

    static constexpr std::uint32_t lanes(unsigned bytes) {
        return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1u;
    }

    std::size_t at(std::uint32_t offset) const {
        if (offset >= slots_.size() || slots_[offset].owner == kNoRegister) {
            return kNone;
        }
        return slots_[offset].owner;
    }

    bool covers(std::uint32_t offset, unsigned size) const {
        for (unsigned k = 0; k < size; ++k) {
            if (at(offset + k) != kNone) {
                return true;
            }
        }
        return false;
    }

    // The register that an access covers exactly.
    std::size_t whole(std::uint32_t offset, unsigned size) const {
        if (offset < slots_.size() && slots_[offset].starts == size) {
            return slots_[offset].owner;
        }
        return kNone;
    }

    // Each byte from the register holding it; a byte of no register reads 0.
    std::uint32_t split(Model& model, std::uint32_t offset, unsigned size, bool peeking) const {
        std::uint32_t value = 0;
        for (unsigned k = 0; k < size;) {
            const std::size_t i = at(offset + k);
            if (i == kNone) {
                ++k;
                continue;
            }
            const Register& r = registers_[i];
            const unsigned shift = 8 * (offset + k - r.offset);
            const unsigned n = std::min(size - k, r.width - (offset + k - r.offset));
            value |=
                ((peeking ? peekRegister(model, i) : readRegister(model, i)) >> shift & lanes(n))
                << (8 * k);
            k += n;
        }
        return value;
    }

    std::uint32_t peekRegister(Model& model, std::size_t i) const {
        const Register& r = registers_[i];
        return r.peek != nullptr ? r.peek(model, values_[i]) : readRegister(model, i);
    }

    std::uint32_t readRegister(Model& model, std::size_t i) const {
        const Register& r = registers_[i];
        return r.read != nullptr ? r.read(model, values_[i]) : values_[i];
    }

    // `value` in the register's bit positions; `mask`: the bytes written.
    void writeRegister(Model& model, std::size_t i, std::uint32_t value, std::uint32_t mask) {
        const Register& r = registers_[i];
        std::uint32_t& v = values_[i];
        const std::uint32_t keep = r.writable & mask;
        v = (v & ~keep) | (value & keep);
        v &= ~(value & r.clearOnOne & mask);
        if (r.written != nullptr) {
            r.written(model, (v & ~mask) | (value & mask));
        } else if ((r.writable | r.clearOnOne) == 0) {
            note_(name_, r.offset, value);  // read-only: the write is not modelled
        }
    }

    std::string name_;
    UnmodelledNote note_;
    std::vector<Register> registers_;
    std::vector<std::uint32_t> values_;
    struct Slot {
        std::uint16_t owner = kNoRegister;  // the register holding this byte
        std::uint8_t starts = 0;            // width of the register that starts here; 0: none
    };
    std::vector<Slot> slots_;                 // per byte offset
    std::vector<std::uint64_t> sideEffects_;  // a bit per byte offset: reading it changes the model
};

}  // namespace emu::chip
