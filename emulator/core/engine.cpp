// The Unicorn engine: opening it with the core's model, and its hooks.
#include "engine.h"

#include <stdexcept>

namespace emu {

Engine::Engine() {
    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc) != UC_ERR_OK) {
        throw std::runtime_error("cannot open the Unicorn engine");
    }
    uc_.reset(uc);
    if (uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4) != UC_ERR_OK) {
        throw std::runtime_error("Unicorn has no Cortex-M4 model");
    }
}

void Engine::addHook(int type, void* callback, void* user) {
    uc_hook h;
    uc_hook_add(uc_.get(), &h, type, callback, user, 1, 0);
}

void Engine::addCodeHook(std::uint32_t address, void* callback, void* user) {
    uc_hook h;
    uc_hook_add(uc_.get(), &h, UC_HOOK_CODE, callback, user, address, address);
    dropTranslations(address, 1);
    codeHooks_.insert(std::upper_bound(codeHooks_.begin(), codeHooks_.end(), address), address);
}

}  // namespace emu
