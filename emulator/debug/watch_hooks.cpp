// Watchpoints as memory-access hooks.
#include "debug/watch_hooks.h"

#include <unicorn/unicorn.h>

#include <algorithm>

namespace emu::debug {
namespace {

constexpr std::uint32_t kWidest = 8;  // the widest single access (LDRD, STRD)

}  // namespace

WatchHooks::~WatchHooks() {
    clear();
}

void WatchHooks::onAccess(uc_struct*, int type, std::uint64_t address, int size, std::int64_t,
                          void* user) {
    auto* self = static_cast<WatchHooks*>(user);
    if (self->hit_) {
        return;  // the first access is the one reported
    }
    const bool write = type == UC_MEM_WRITE;
    const std::uint64_t end = address + static_cast<std::uint64_t>(size);
    for (const Watch& w : self->watches_) {
        const bool kindMatches =
            w.kind == BreakKind::Access || (w.kind == BreakKind::Write) == write;
        if (kindMatches && address < std::uint64_t{w.address} + w.length && w.address < end) {
            self->hit_ = StopEvent{StopEvent::Why::Watchpoint, 5, w.kind,
                                   std::max(static_cast<std::uint32_t>(address), w.address)};
            self->cpu_.requestHalt();
            return;
        }
    }
}

bool WatchHooks::add(BreakKind kind, std::uint32_t address, std::uint32_t length) {
    if (watches_.size() >= kComparators || length == 0) {
        return false;
    }
    const int types = kind == BreakKind::Write  ? UC_HOOK_MEM_WRITE
                      : kind == BreakKind::Read ? UC_HOOK_MEM_READ
                                                : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
    // The engine matches an access by its first byte: one that starts up to
    // kWidest - 1 bytes in front of the range may still reach into it.
    const std::uint64_t first = address >= kWidest - 1 ? address - (kWidest - 1) : 0;
    const std::uint64_t last = std::uint64_t{address} + length - 1;
    uc_hook hook = 0;
    if (uc_hook_add(cpu_.engine(), &hook, types, reinterpret_cast<void*>(&WatchHooks::onAccess),
                    this, first, last) != UC_ERR_OK) {
        return false;
    }
    watches_.push_back({kind, address, length, hook});
    return true;
}

void WatchHooks::drop(const Watch& w) {
    uc_hook_del(cpu_.engine(), static_cast<uc_hook>(w.hook));
}

void WatchHooks::remove(BreakKind kind, std::uint32_t address, std::uint32_t length) {
    auto it = std::find_if(watches_.begin(), watches_.end(), [&](const Watch& w) {
        return w.kind == kind && w.address == address && w.length == length;
    });
    if (it != watches_.end()) {
        drop(*it);
        watches_.erase(it);
    }
}

void WatchHooks::clear() {
    for (const Watch& w : watches_) {
        drop(w);
    }
    watches_.clear();
    hit_.reset();
}

std::optional<StopEvent> WatchHooks::takeHit() {
    std::optional<StopEvent> hit;
    hit.swap(hit_);
    return hit;
}

}  // namespace emu::debug
