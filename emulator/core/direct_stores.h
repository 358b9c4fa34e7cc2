// Guest stores straight to RAM pages that hold no code.
//
// Unicorn 2.0.1 sends every store to RAM through its slow path: its data TLB
// marks each writable RAM entry "not dirty" when it fills it and never clears
// the mark (its dirty tracking is stubbed out), so every store stops to look
// for translated code on its page, at the cost of a search tree built and freed
// per store. Later Unicorns clear the mark; this one cannot be asked to.
//
// DirectStores finds the engine's TLB in the engine's own memory and, between
// runs, clears the mark on the entries of pages no code was ever translated
// from. A page that gets code is reported by the core before the code runs;
// every entry then gets its mark back (the TLB is flushed) and that page keeps
// it, so stores over translated code still drop the translation.
//
// Finding the TLB relies on the layout of this Unicorn's CPU state (QEMU 5.0
// on a 64-bit host), checked step by step: the version (2.0.1 exactly, when
// built: CMake compiles direct_stores.cpp only against it and
// direct_stores_off.cpp otherwise; when run: uc_version() must answer the
// major and minor it was built with), a pattern of register values found
// through the engine handle's pointers, twelve table descriptors of the right
// shape in front of the registers, all tables empty before the first run, and
// later every entry touched holding exactly the page's address and the RAM's
// host offset. If any check fails, nothing is touched: stores only stay slow,
// and active() says so. direct_stores.cpp is the only place that writes into
// the engine's memory; `linkping-emu --no-direct-stores` and the CMake option
// LINKPING_DIRECT_STORES=OFF leave it out.
#pragma once

#include <cstdint>
#include <vector>

struct uc_struct;

namespace emu {

class DirectStores {
  public:
    // For the writable RAM [base, base + size). scratch: a guest page that is
    // not mapped, used to make the engine flush its TLB. Call before the first
    // run; r0-r12 are written and restored.
    DirectStores(uc_struct* uc, std::uint32_t base, std::uint32_t size, std::uint32_t scratch);

    // False when built without direct stores (direct_stores_off.cpp).
    static bool built();
    bool active() const { return descriptors_ != 0; }
    // Entries cleared so far (an entry refilled by the engine counts again).
    std::uint64_t cleared() const { return cleared_; }
    // Before each run: clears the marks of code-free pages' entries.
    void beforeRun();
    // Code [address, address + size) is about to run: true if that put code on
    // a page for the first time; then rearm() must come before the next store.
    bool codeAt(std::uint32_t address, std::uint32_t size);
    // Every TLB entry loses what was cleared (the engine flushes its TLB).
    // False if the engine could not be made to: stores over code may then
    // leave its translation in place.
    bool rearm();

  private:
    struct Hot {
        unsigned index;  // MMU index
        std::uint32_t page;
    };
    // Clears the mark of page's entry in the table of an MMU index; true if the
    // entry is that page's.
    bool visit(unsigned index, std::uint32_t page);
    bool knownOffset(std::uintptr_t offset, std::uint32_t address);

    uc_struct* uc_;
    std::uint32_t base_;
    std::uint32_t size_;
    std::uint32_t scratch_;
    unsigned pageBits_ = 0;
    std::uint32_t pageSize_ = 0;
    std::uintptr_t descriptors_ = 0;  // the engine's table descriptors, one per MMU index
    std::uintptr_t hostOffset_ = 0;   // host address minus guest address of the RAM
    bool offsetKnown_ = false;
    std::vector<bool> hasCode_;  // per page
    std::vector<Hot> hot_;       // entries found at the last full sweep
    std::uint64_t runs_ = 0;
    std::uint64_t cleared_ = 0;
};

}  // namespace emu
