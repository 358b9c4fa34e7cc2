// Finding the engine's TLB and clearing the "not dirty" marks of code-free pages.
// The only place that writes into the engine's memory; built only against the
// Unicorn it was checked on (CMakeLists.txt picks direct_stores_off.cpp
// otherwise).
#include "direct_stores.h"

#include <sys/uio.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#if UC_VERSION_MAJOR != 2 || UC_VERSION_MINOR != 0 || UC_VERSION_PATCH != 1
#error "direct stores were checked on Unicorn 2.0.1 only: build with -DLINKPING_DIRECT_STORES=OFF"
#endif

#include <array>
#include <cstring>
#include <unordered_set>

namespace emu {

namespace {

// Unicorn 2.0.1 (QEMU 5.0), Arm target, 64-bit host. The CPU object holds the
// TLB's table descriptors {mask, table} for twelve MMU indexes, then a 4-byte
// counter padded to 16, then the CPU state, which starts with r0-r15. An
// entry is 32 bytes: addr_read, addr_write, addr_code (4 bytes each), 4 of
// padding, and the host offset (8). Flags sit in the low bits of the addresses.
constexpr unsigned kMmuIndexes = 12;
constexpr std::uintptr_t kDescriptorBytes = 16;
constexpr std::uintptr_t kDescriptorsToRegisters = 16 + kMmuIndexes * kDescriptorBytes;
constexpr unsigned kEntryBits = 5;
constexpr std::uintptr_t kAddrWrite = 4;
constexpr std::uintptr_t kAddend = 16;
constexpr std::uint32_t kNotDirty = 1u << 8;  // from the smallest page size, 1 KiB
// Runs between sweeps of every page's entry (and the first runs all sweep);
// the entries found by the last sweep are checked at every run.
constexpr unsigned kFullSweepEvery = 32;

// How far to look: the engine handle's words, and the CPU object from each
// pointer (its generic part alone is over 32 KiB).
constexpr std::size_t kHandleWords = 8192;
constexpr std::size_t kObjectBytes = 0x10000;

struct Descriptor {
    std::uintptr_t mask;
    std::uintptr_t table;
};

// Reads memory of this process without faulting where nothing is mapped.
std::size_t safeRead(std::uintptr_t address, void* out, std::size_t n) {
    iovec local{out, n};
    iovec remote{reinterpret_cast<void*>(address), n};
    const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool plausiblePointer(std::uintptr_t p) {
    return p > 0x10000 && p < (std::uintptr_t{1} << 47) && p % 16 == 0;
}

using Pattern = std::array<std::uint32_t, 13>;

// The first 16-byte aligned address in [p, p + n) where the pattern's words
// are and live() holds, or 0.
template <typename Live>
std::uintptr_t findPattern(std::uintptr_t p, std::size_t n, const Pattern& pattern,
                           std::vector<std::uint32_t>& buffer, Live live) {
    buffer.resize(n / 4);
    const std::size_t words = safeRead(p, buffer.data(), n) / 4;
    for (std::size_t i = 0; i + pattern.size() <= words; i += 4) {
        if (buffer[i] == pattern[0] &&
            std::memcmp(&buffer[i], pattern.data(), sizeof pattern) == 0 && live(p + i * 4)) {
            return p + i * 4;
        }
    }
    return 0;
}

// The registers' address: r0-r12 get a pattern, looked for through the
// pointers in the engine's handle, and get their values back.
std::uintptr_t findRegisters(uc_struct* uc) {
    Pattern saved{};
    Pattern pattern{};
    for (unsigned r = 0; r < pattern.size(); ++r) {
        uc_reg_read(uc, static_cast<int>(UC_ARM_REG_R0 + r), &saved[r]);
        pattern[r] = 0x5EA70000u + r * 0x1111u;
        uc_reg_write(uc, static_cast<int>(UC_ARM_REG_R0 + r), &pattern[r]);
    }
    std::vector<std::uintptr_t> handle(kHandleWords);
    const std::size_t words =
        safeRead(reinterpret_cast<std::uintptr_t>(uc), handle.data(), handle.size() * 8) / 8;
    std::unordered_set<std::uintptr_t> tried;
    std::vector<std::uint32_t> buffer;
    // A match must follow a register write: what a pointer shows may also be a
    // stale copy, such as this search's own buffer in reused memory.
    auto live = [&](std::uintptr_t at) {
        const std::uint32_t probe = ~pattern[0];
        uc_reg_write(uc, UC_ARM_REG_R0, &probe);
        std::uint32_t seen = 0;
        const bool follows = safeRead(at, &seen, sizeof seen) == sizeof seen && seen == probe;
        uc_reg_write(uc, UC_ARM_REG_R0, &pattern[0]);
        return follows;
    };
    std::uintptr_t found = 0;
    for (std::size_t i = 0; i < words && found == 0; ++i) {
        if (plausiblePointer(handle[i]) && tried.insert(handle[i]).second) {
            found = findPattern(handle[i], kObjectBytes, pattern, buffer, live);
        }
    }
    for (unsigned r = 0; r < saved.size(); ++r) {
        uc_reg_write(uc, static_cast<int>(UC_ARM_REG_R0 + r), &saved[r]);
    }
    return found;
}

// Twelve descriptors of tables of a power of two entries, each table empty
// (all ones), as the engine leaves them before its first run.
bool descriptorsHold(std::uintptr_t at) {
    std::array<Descriptor, kMmuIndexes> d{};
    if (safeRead(at, d.data(), sizeof d) != sizeof d) {
        return false;
    }
    for (const Descriptor& x : d) {
        const std::uintptr_t entries = (x.mask >> kEntryBits) + 1;
        if ((x.mask & ((1u << kEntryBits) - 1)) != 0 || entries < 64 ||
            (entries & (entries - 1)) != 0 || !plausiblePointer(x.table)) {
            return false;
        }
        for (std::uintptr_t e : {std::uintptr_t{0}, entries - 1}) {
            std::array<std::uint8_t, std::size_t{1} << kEntryBits> bytes{};
            if (safeRead(x.table + (e << kEntryBits), bytes.data(), bytes.size()) != bytes.size()) {
                return false;
            }
            for (std::uint8_t b : bytes) {
                if (b != 0xFF) {
                    return false;
                }
            }
        }
    }
    return true;
}

// True if each of r0-r14 written through the API shows at `at`, and keeps its
// value once restored.
bool registersFollow(uc_struct* uc, std::uintptr_t at) {
    constexpr int kIds[15] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                              UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                              UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                              UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};
    bool follows = true;
    for (unsigned r = 0; r < 15; ++r) {
        std::uint32_t saved = 0;
        uc_reg_read(uc, kIds[r], &saved);
        const std::uint32_t probe = 0xC0DE0000u + r * 0x0104u;
        uc_reg_write(uc, kIds[r], &probe);
        std::uint32_t seen = 0;
        follows =
            follows && safeRead(at + r * 4, &seen, sizeof seen) == sizeof seen && seen == probe;
        uc_reg_write(uc, kIds[r], &saved);
        follows =
            follows && safeRead(at + r * 4, &seen, sizeof seen) == sizeof seen && seen == saved;
    }
    return follows;
}

}  // namespace

bool DirectStores::built() {
    return true;
}

DirectStores::DirectStores(uc_struct* uc, std::uint32_t base, std::uint32_t size,
                           std::uint32_t scratch)
    : uc_(uc), base_(base), size_(size), scratch_(scratch) {
    unsigned major = 0;
    unsigned minor = 0;
    // The library run may be another than the headers built against: its
    // version must be theirs (the API tells major and minor only).
    uc_version(&major, &minor);
    if (major != UC_VERSION_MAJOR || minor != UC_VERSION_MINOR ||
        uc_ctl_get_page_size(uc, &pageSize_) != UC_ERR_OK || pageSize_ < 1024 ||
        (pageSize_ & (pageSize_ - 1)) != 0 || base % pageSize_ != 0) {
        return;
    }
    while ((1u << pageBits_) < pageSize_) {
        ++pageBits_;
    }
    const std::uintptr_t registers = findRegisters(uc);
    if (registers == 0 || !registersFollow(uc, registers) ||
        !descriptorsHold(registers - kDescriptorsToRegisters)) {
        return;
    }
    hasCode_.assign((size + pageSize_ - 1) >> pageBits_, false);
    descriptors_ = registers - kDescriptorsToRegisters;
}

bool DirectStores::knownOffset(std::uintptr_t offset, std::uint32_t address) {
    if (offsetKnown_) {
        return offset == hostOffset_;
    }
    // The first entry met: what the host holds there must be the guest's RAM.
    std::array<std::uint8_t, 64> guest{};
    std::array<std::uint8_t, 64> host{};
    if (uc_mem_read(uc_, address, guest.data(), guest.size()) != UC_ERR_OK ||
        safeRead(offset + address, host.data(), host.size()) != host.size() || guest != host) {
        descriptors_ = 0;  // not what it seemed: touch nothing from now on
        return false;
    }
    hostOffset_ = offset;
    offsetKnown_ = true;
    return true;
}

bool DirectStores::visit(unsigned index, std::uint32_t page) {
    Descriptor d{};
    std::memcpy(&d, reinterpret_cast<const void*>(descriptors_ + index * kDescriptorBytes),
                sizeof d);
    const std::uint32_t address = base_ + (page << pageBits_);
    const std::uintptr_t slot = (address >> pageBits_) & (d.mask >> kEntryBits);
    auto* entry = reinterpret_cast<std::uint8_t*>(d.table + (slot << kEntryBits));
    std::uint32_t write = 0;
    std::memcpy(&write, entry + kAddrWrite, sizeof write);
    if ((write & ~kNotDirty) != address) {
        return false;  // another page's entry, empty, or with other flags
    }
    if ((write & kNotDirty) != 0) {
        std::uintptr_t offset = 0;
        std::memcpy(&offset, entry + kAddend, sizeof offset);
        if (!knownOffset(offset, address)) {
            return false;
        }
        std::memcpy(entry + kAddrWrite, &address, sizeof address);
        ++cleared_;
    }
    return true;
}

void DirectStores::beforeRun() {
    if (!active()) {
        return;
    }
    const bool full = runs_ < kFullSweepEvery || runs_ % kFullSweepEvery == 0;
    ++runs_;
    if (full) {
        hot_.clear();
        for (unsigned index = 0; index < kMmuIndexes && active(); ++index) {
            for (std::uint32_t page = 0; page < hasCode_.size(); ++page) {
                if (!hasCode_[page] && visit(index, page)) {
                    hot_.push_back({index, page});
                }
            }
        }
        return;
    }
    for (const Hot& h : hot_) {
        if (!active()) {
            return;
        }
        if (!hasCode_[h.page]) {
            visit(h.index, h.page);
        }
    }
}

bool DirectStores::codeAt(std::uint32_t address, std::uint32_t size) {
    if (!active()) {
        return false;
    }
    bool first = false;
    const std::uint64_t end = std::uint64_t{address} + (size == 0 ? 1 : size);
    for (std::uint64_t a = address; a < end; a = ((a >> pageBits_) + 1) << pageBits_) {
        if (a >= base_ && a - base_ < size_) {
            const std::size_t page = static_cast<std::size_t>((a - base_) >> pageBits_);
            first = first || !hasCode_[page];
            hasCode_[page] = true;
        }
    }
    return first;
}

bool DirectStores::rearm() {
    // Mapping memory flushes the engine's whole TLB; the entries come back
    // with their marks as they are used.
    hot_.clear();
    runs_ = 0;
    if (uc_mem_map(uc_, scratch_, pageSize_, UC_PROT_NONE) != UC_ERR_OK) {
        descriptors_ = 0;
        return false;
    }
    uc_mem_unmap(uc_, scratch_, pageSize_);
    return true;
}

}  // namespace emu
