// Memory map and MMIO dispatch.
#include "bus.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace emu {

namespace {

// Every store to RAM leaves the translated code for Unicorn's check for code on
// the written page (this Unicorn never marks a RAM page as free of code). The
// check costs less where the page has no page descriptor: descriptors come in
// tables of 1024 pages, indexed by the RAM blocks' host-side offsets, which
// follow the order of mapping, and a table exists once code was translated
// from any page in it. Writable memory mapped right after the flash would share
// the flash's table. A spacer block of one table's size, mapped just before the
// writable memory and unmapped right after, moves that memory into a table of
// its own; the guest's address map stays as it was.
constexpr std::uint32_t kSpacerBase = chip::kBorrowedBase;  // free while the memory is mapped
constexpr std::uint32_t kPagesPerDescriptorTable = 1024;

// The spacer's size, or 0 if it could not be mapped (then stores only cost more).
std::uint32_t mapSpacer(uc_struct* uc) {
    std::uint32_t pageSize = 0;
    if (uc_ctl_get_page_size(uc, &pageSize) != UC_ERR_OK || pageSize == 0) {
        return 0;
    }
    const std::uint32_t size = pageSize * kPagesPerDescriptorTable;
    return uc_mem_map(uc, kSpacerBase, size, UC_PROT_NONE) == UC_ERR_OK ? size : 0;
}

void unmapSpacer(uc_struct* uc, std::uint32_t size) {
    if (size != 0) {
        uc_mem_unmap(uc, kSpacerBase, size);
    }
}

}  // namespace

void UnmodelledLog::unmodelledWrite(const std::string& model, std::uint32_t address,
                                    std::uint32_t value) {
    if (!seen_.emplace(model, address).second || quiet_) {
        return;
    }
    std::fprintf(stderr, "linkping-emu: unmodelled write: %s register 0x%08X <- 0x%X\n",
                 model.c_str(), address, value);
}

Bus::Bus(uc_struct* engine, AccessObserver& observer, UnmodelledReporter& reporter)
    : uc_(engine), observer_(observer), reporter_(reporter) {}

void Bus::mapMemory(const chip::Block& block, bool writable, bool executable,
                    const std::vector<std::uint8_t>& contents) {
    std::string name(block.name);
    const std::uint32_t base = block.base, size = block.size;
    std::uint32_t perms = UC_PROT_READ;
    if (writable) {
        perms |= UC_PROT_WRITE;
    }
    if (executable) {
        perms |= UC_PROT_EXEC;
    }
    const std::uint32_t spacer = writable ? mapSpacer(uc_) : 0;
    const uc_err mapped = uc_mem_map(uc_, base, size, perms);
    unmapSpacer(uc_, spacer);
    if (mapped != UC_ERR_OK) {
        throw std::runtime_error("cannot map " + name);
    }
    if (!contents.empty()) {
        uc_mem_write(uc_, base, contents.data(), std::min<std::size_t>(contents.size(), size));
    }
    regions_.push_back({std::move(name), base, size, writable, false});
}

void Bus::mapPeripheralSpace(const chip::Block& block) {
    std::string name(block.name);
    const std::uint32_t base = block.base, size = block.size;
    Space& space = spaces_.emplace_back(Space{this, base, name});
    if (uc_mmio_map(uc_, base, size, &Bus::mmioRead, &space, &Bus::mmioWrite, &space) !=
        UC_ERR_OK) {
        throw std::runtime_error("cannot map " + name);
    }
    regions_.push_back({std::move(name), base, size, true, true});
}

void Bus::attach(Peripheral& model, const chip::Block& block) {
    windows_.push_back({block.base, block.size, &model});
    std::sort(windows_.begin(), windows_.end(),
              [](const Window& a, const Window& b) { return a.base < b.base; });
    lastWindow_ = nullptr;
}

const Bus::Region* Bus::regionAt(std::uint32_t address) const {
    for (const Region& r : regions_) {
        if (address - r.base < r.size) {
            return &r;
        }
    }
    return nullptr;
}

const Bus::Window* Bus::windowAt(std::uint32_t address) {
    if (lastWindow_ != nullptr && address - lastWindow_->base < lastWindow_->size) {
        return lastWindow_;
    }
    auto it = std::upper_bound(windows_.begin(), windows_.end(), address,
                               [](std::uint32_t a, const Window& w) { return a < w.base; });
    if (it == windows_.begin()) {
        return nullptr;
    }
    --it;
    if (address - it->base >= it->size) {
        return nullptr;
    }
    lastWindow_ = &*it;
    return lastWindow_;
}

std::uint32_t Bus::read(const Space& space, std::uint32_t address, unsigned size) {
    observer_.beforeAccess(address, size, false);
    const Window* w = windowAt(address);
    std::uint32_t value = 0;
    bool varying = false;
    bool pure = true;  // an address without a model reads 0, whatever happened before
    if (w != nullptr) {
        pure = w->model->readIsPure(address - w->base, size);
        value = w->model->read(address - w->base, size);
        varying = w->model->readIsTimeVarying(address - w->base);
    }
    (void)space;
    observer_.afterRead(address, size, value, varying, pure);
    if (tap_) {
        tap_({address, size, value, false, w != nullptr ? w->model : nullptr});
    }
    return value;
}

void Bus::write(const Space& space, std::uint32_t address, unsigned size, std::uint32_t value) {
    observer_.beforeAccess(address, size, true);
    const Window* w = windowAt(address);
    if (w != nullptr) {
        w->model->write(address - w->base, size, value);
    } else {
        reporter_.unmodelledWrite(space.name + " (no model)", address, value);
    }
    observer_.afterWrite(address, size, value);
    if (tap_) {
        tap_({address, size, value, true, w != nullptr ? w->model : nullptr});
    }
}

bool Bus::peek(std::uint32_t address, unsigned size, std::uint32_t& value) {
    const Region* r = regionAt(address);
    if (r == nullptr || !r->mmio) {
        return false;
    }
    const Window* w = windowAt(address);
    value = w != nullptr ? w->model->peek(address - w->base, size) : 0;
    return true;
}

bool Bus::poke(std::uint32_t address, unsigned size, std::uint32_t value) {
    const Region* r = regionAt(address);
    if (r == nullptr || !r->mmio) {
        return false;
    }
    if (const Window* w = windowAt(address)) {
        w->model->write(address - w->base, size, value);
    } else {
        reporter_.unmodelledWrite(r->name + " (no model)", address, value);
    }
    return true;
}

std::uint64_t Bus::mmioRead(uc_struct*, std::uint64_t offset, unsigned size, void* user) {
    auto* space = static_cast<Space*>(user);
    return space->bus->read(*space, space->base + static_cast<std::uint32_t>(offset), size);
}

void Bus::mmioWrite(uc_struct*, std::uint64_t offset, unsigned size, std::uint64_t value,
                    void* user) {
    auto* space = static_cast<Space*>(user);
    space->bus->write(*space, space->base + static_cast<std::uint32_t>(offset), size,
                      static_cast<std::uint32_t>(value));
}

}  // namespace emu
