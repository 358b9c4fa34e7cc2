// The Unicorn engine under the core: the handle and its closing, hook
// registration, register and memory access, the code hooks that stop a run at
// an address (for cuts, steps and breakpoints) and the breakpoints set.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <unicorn/unicorn.h>

namespace emu {

class Engine {
  public:
    // An ARM engine in Thumb mode with the Cortex-M4 model; throws if Unicorn
    // has neither.
    Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    uc_struct* handle() const { return uc_.get(); }

    // A hook over every address. Every one before the first start: adding one
    // later leaves stale translations.
    void addHook(int type, void* callback, void* user);
    // True once `address` has a code hook from addCodeHook.
    bool hasCodeHook(std::uint32_t address) const {
        return std::binary_search(codeHooks_.begin(), codeHooks_.end(), address);
    }
    // A code hook on one instruction, kept for good; translations made before it
    // are dropped, since they would not call it.
    void addCodeHook(std::uint32_t address, void* callback, void* user);

    std::uint32_t reg(int ucReg) const {
        std::uint32_t v = 0;
        uc_reg_read(uc_.get(), ucReg, &v);
        return v;
    }
    void readRegs(int* ids, void** values, int n) const {
        uc_reg_read_batch(uc_.get(), ids, values, n);
    }
    void writeReg(int ucReg, const void* value) { uc_reg_write(uc_.get(), ucReg, value); }
    void writeReg32(int ucReg, std::uint32_t value) { uc_reg_write(uc_.get(), ucReg, &value); }

    bool read(std::uint64_t address, void* out, std::size_t n) const {
        return uc_mem_read(uc_.get(), address, out, n) == UC_ERR_OK;
    }
    bool write(std::uint64_t address, const void* data, std::size_t n) {
        return uc_mem_write(uc_.get(), address, data, n) == UC_ERR_OK;
    }
    // Drops what was translated from [address, address + n).
    void dropTranslations(std::uint64_t address, std::size_t n) {
        uc_ctl_remove_cache(uc_.get(), address, address + n);
    }

    uc_err start(std::uint64_t begin, std::uint64_t until) {
        return uc_emu_start(uc_.get(), begin, until, 0, 0);
    }
    // From inside a hook: the run ends after it.
    void stop() { uc_emu_stop(uc_.get()); }

    // The debugger's breakpoints (their code hooks are the caller's).
    void setBreakpoint(std::uint32_t address, bool on) {
        if (on) {
            breakpoints_.insert(address);
        } else {
            breakpoints_.erase(address);
        }
    }
    bool isBreakpoint(std::uint32_t address) const { return breakpoints_.count(address) != 0; }
    bool anyBreakpoint() const { return !breakpoints_.empty(); }

  private:
    struct Closer {
        void operator()(uc_struct* uc) const { uc_close(uc); }
    };
    std::unique_ptr<uc_struct, Closer> uc_;
    std::vector<std::uint32_t> codeHooks_;  // sorted
    std::set<std::uint32_t> breakpoints_;
};

}  // namespace emu
