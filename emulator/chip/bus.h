// The board's memory map on the Unicorn engine: flash, SRAM and the TLV block
// as plain memory, and the peripheral windows (0x40000000 and the private
// peripheral bus at 0xE0000000) as MMIO spaces that dispatch each access to the
// model whose window holds it. An address in a space with no model reads 0 and
// a write to it is reported once; an address outside every region is a fault,
// which the CPU reports.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "chip/memory_map.h"
#include "peripheral.h"

struct uc_struct;

namespace emu {

// Told of every peripheral access, so that the CPU can bring device time to the
// instruction making it and the idle detector can see what was read.
class AccessObserver {
  public:
    virtual ~AccessObserver() = default;
    virtual void beforeAccess(std::uint32_t address, unsigned size, bool write) = 0;
    // `pure`: the read changed nothing in the model (see Peripheral::readIsPure).
    virtual void afterRead(std::uint32_t address, unsigned size, std::uint32_t value,
                           bool timeVarying, bool pure) = 0;
    virtual void afterWrite(std::uint32_t address, unsigned size, std::uint32_t value) = 0;
};

// Prints each unmodelled register write once on standard error.
class UnmodelledLog : public UnmodelledReporter {
  public:
    void unmodelledWrite(const std::string& model, std::uint32_t address,
                         std::uint32_t value) override;
    // Writes reported so far (model, address), for tests.
    const std::set<std::pair<std::string, std::uint32_t>>& reported() const { return seen_; }
    void setQuiet(bool quiet) { quiet_ = quiet; }

  private:
    std::set<std::pair<std::string, std::uint32_t>> seen_;
    bool quiet_ = false;
};

class Bus {
  public:
    struct Region {
        std::string name;
        std::uint32_t base;
        std::uint32_t size;
        bool writable;
        bool mmio;
    };
    // One completed peripheral access, for the access tap.
    struct Access {
        std::uint32_t address;
        unsigned size;
        std::uint32_t value;
        bool write;
        const Peripheral* model;  // nullptr: no model at that address
    };

    Bus(uc_struct* engine, AccessObserver& observer, UnmodelledReporter& reporter);
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // A block of the memory map as plain memory; `contents` is copied to its start.
    void mapMemory(const chip::Block& block, bool writable, bool executable,
                   const std::vector<std::uint8_t>& contents = {});
    // A peripheral space of the memory map: MMIO into which models are attached.
    void mapPeripheralSpace(const chip::Block& block);
    // A model's registers in its block of the memory map, inside a peripheral space.
    void attach(Peripheral& model, const chip::Block& block);

    // The region holding an address, if any.
    const Region* regionAt(std::uint32_t address) const;
    // A debugger's access to a peripheral space: a read that changes nothing
    // (Peripheral::peek), a write that reaches the model as the firmware's would.
    // Neither is timed or tapped. False outside the peripheral spaces.
    bool peek(std::uint32_t address, unsigned size, std::uint32_t& value);
    bool poke(std::uint32_t address, unsigned size, std::uint32_t value);

    // Called after every peripheral access.
    void setTap(std::function<void(const Access&)> tap) { tap_ = std::move(tap); }

  private:
    struct Window {
        std::uint32_t base;
        std::uint32_t size;
        Peripheral* model;
    };
    struct Space {
        Bus* bus;
        std::uint32_t base;
        std::string name;
    };

    static std::uint64_t mmioRead(uc_struct* uc, std::uint64_t offset, unsigned size, void* user);
    static void mmioWrite(uc_struct* uc, std::uint64_t offset, unsigned size, std::uint64_t value,
                          void* user);
    const Window* windowAt(std::uint32_t address);
    std::uint32_t read(const Space& space, std::uint32_t address, unsigned size);
    void write(const Space& space, std::uint32_t address, unsigned size, std::uint32_t value);

    uc_struct* uc_;
    AccessObserver& observer_;
    UnmodelledReporter& reporter_;
    std::vector<Region> regions_;
    std::deque<Space> spaces_;  // stable addresses: Unicorn keeps pointers to them
    std::vector<Window> windows_;
    const Window* lastWindow_ = nullptr;
    std::function<void(const Access&)> tap_;
};

}  // namespace emu
