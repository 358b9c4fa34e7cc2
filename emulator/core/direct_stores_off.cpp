// Built without direct stores (LINKPING_DIRECT_STORES=OFF, or a Unicorn other
// than the one direct_stores.cpp was checked on): nothing is ever touched, and
// every store takes Unicorn's own path.
#include "direct_stores.h"

namespace emu {

bool DirectStores::built() {
    return false;
}

DirectStores::DirectStores(uc_struct* uc, std::uint32_t base, std::uint32_t size,
                           std::uint32_t scratch)
    : uc_(uc), base_(base), size_(size), scratch_(scratch) {}

void DirectStores::beforeRun() {}

bool DirectStores::codeAt(std::uint32_t, std::uint32_t) {
    return false;
}

bool DirectStores::rearm() {
    return true;
}

}  // namespace emu
