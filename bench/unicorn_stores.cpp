// Cost of a guest store in the installed Unicorn, against a guest load, for the
// ways the board could map its memory and hook the core. Not part of the build:
//   g++ -std=c++20 -O2 bench/unicorn_stores.cpp -lunicorn -lfmt -o /tmp/unicorn_stores
//   /tmp/unicorn_stores [part of a case name]
// Each case runs a Thumb loop of 16 word accesses per iteration from a code
// region at 0 to a data page at 0x20000000 and prints nanoseconds per access,
// the best of five runs.
#include <unicorn/unicorn.h>

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kCode = 0x00000000;
constexpr std::uint32_t kData = 0x20000000;
constexpr std::uint32_t kDataSize = 64 * 1024;
constexpr std::uint32_t kIterations = 200'000;
constexpr int kAccessesPerIteration = 16;

enum class Access { Load, Store, StoreCodePage, Push };

struct Case {
    std::string name;
    Access access = Access::Store;
    bool dataExecutable = false;  // data region mapped with UC_PROT_EXEC
    bool dataByPointer = false;   // uc_mem_map_ptr instead of uc_mem_map
    bool hooks = false;           // the board's hook set: block, interrupt, invalid, edge
    std::uint32_t pageSize = 0;   // UC_CTL_UC_PAGE_SIZE, 0 = the default
    bool spacer = false;          // a 1 MiB block mapped before the data and unmapped after
};

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) {
        fmt::print(stderr, "unicorn_stores: {}: {}\n", what, uc_strerror(err));
        std::exit(1);
    }
}

// r0 = data address, r1 = value, r2 = iterations; the loop body, then
// subs r2, #1; bne body; then an endless b . that is the run's end address.
std::vector<std::uint16_t> loop(Access access) {
    std::vector<std::uint16_t> code;
    for (int i = 0; i < kAccessesPerIteration; ++i) {
        const auto offset = static_cast<std::uint16_t>((i % 8) << 6);  // imm5 * 4, words 0..7
        switch (access) {
            case Access::Load:
                code.push_back(0x6801 | offset);  // ldr r1, [r0, #4*i]
                break;
            case Access::Store:
            case Access::StoreCodePage:
                code.push_back(0x6001 | offset);  // str r1, [r0, #4*i]
                break;
            case Access::Push:
                if (i % 2 == 0) {
                    code.push_back(0xB402);  // push {r1}
                } else {
                    code.push_back(0xBC02);  // pop {r1}
                }
                break;
        }
    }
    code.push_back(0x3A01);                               // subs r2, #1
    const auto back = static_cast<int>(code.size()) + 2;  // in halfwords, from pc = bne + 4
    code.push_back(static_cast<std::uint16_t>(0xD100 | ((-back) & 0xFF)));  // bne body
    code.push_back(0xE7FE);                                                 // b .
    return code;
}

// `pageSize` is set to the engine's page size: Unicorn 2.0.1 makes a page
// twice the size asked for.
double nanosPerAccess(const Case& c, std::uint32_t& pageSize) {
    uc_engine* uc = nullptr;
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), "uc_open");
    check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4), "cpu model");
    if (c.pageSize != 0) {
        check(uc_ctl_set_page_size(uc, c.pageSize), "page size");
    }
    check(uc_ctl_get_page_size(uc, &pageSize), "page size");
    const bool codeInData = c.access == Access::StoreCodePage;
    const std::uint32_t codeBase = codeInData ? kData : kCode;
    std::vector<std::uint8_t> backing(kDataSize);
    std::uint32_t dataPerms = UC_PROT_READ | UC_PROT_WRITE;
    if (c.dataExecutable || codeInData) {
        dataPerms |= UC_PROT_EXEC;
    }
    if (!codeInData) {
        check(uc_mem_map(uc, kCode, 256 * 1024, UC_PROT_READ | UC_PROT_EXEC), "map code");
    }
    constexpr std::uint32_t kSpacer = 0x60000000, kSpacerSize = 1024 * 1024;
    if (c.spacer) {
        check(uc_mem_map(uc, kSpacer, kSpacerSize, UC_PROT_READ), "map spacer");
    }
    if (c.dataByPointer) {
        check(uc_mem_map_ptr(uc, kData, kDataSize, dataPerms, backing.data()), "map data");
    } else {
        check(uc_mem_map(uc, kData, kDataSize, dataPerms), "map data");
    }
    if (c.spacer) {
        check(uc_mem_unmap(uc, kSpacer, kSpacerSize), "unmap spacer");
    }
    const std::vector<std::uint16_t> code = loop(c.access);
    check(uc_mem_write(uc, codeBase, code.data(), code.size() * 2), "write code");
    if (c.hooks) {
        uc_hook h;
        auto block = +[](uc_engine*, std::uint64_t, std::uint32_t, void*) {};
        auto intr = +[](uc_engine*, std::uint32_t, void*) {};
        auto invalid =
            +[](uc_engine*, uc_mem_type, std::uint64_t, int, std::int64_t, void*) { return false; };
        auto edge = +[](uc_engine*, uc_tb*, uc_tb*, void*) {};
        check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(block), nullptr, 1, 0),
              "block hook");
        check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(intr), nullptr, 1, 0),
              "interrupt hook");
        check(uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(invalid), nullptr, 1,
                          0),
              "invalid hook");
        check(uc_hook_add(uc, &h, UC_HOOK_EDGE_GENERATED, reinterpret_cast<void*>(edge), nullptr, 1,
                          0),
              "edge hook");
    }
    // Stores into the code's own page go 0x800 bytes past it: same 1 KiB page
    // only if the page is bigger, so that case uses an offset inside the page.
    const std::uint32_t data = codeInData ? kData + 0x200 : kData;
    const std::uint32_t sp = kData + kDataSize;
    const std::uint32_t end = codeBase + static_cast<std::uint32_t>(code.size() * 2 - 2);
    std::array<double, 5> runs{};
    for (double& run : runs) {
        const std::uint32_t r0 = data, r1 = 0x12345678, r2 = kIterations;
        uc_reg_write(uc, UC_ARM_REG_R0, &r0);
        uc_reg_write(uc, UC_ARM_REG_R1, &r1);
        uc_reg_write(uc, UC_ARM_REG_R2, &r2);
        uc_reg_write(uc, UC_ARM_REG_SP, &sp);
        const auto start = std::chrono::steady_clock::now();
        check(uc_emu_start(uc, codeBase | 1, end, 0, 0), "run");
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        run = took.count() / (double(kIterations) * kAccessesPerIteration);
    }
    uc_close(uc);
    return *std::min_element(runs.begin(), runs.end());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";  // runs only the cases whose name holds it
    unsigned major = 0, minor = 0;
    uc_version(&major, &minor);
    fmt::print("Unicorn {}.{}: ns per access, best of five ({} accesses a run)\n", major, minor,
               kIterations * kAccessesPerIteration);
    const std::vector<Case> cases = {
        {"load, RW data", Access::Load},
        {"store, RW data", Access::Store},
        {"store, RWX data", Access::Store, true},
        {"store, RW data by pointer", Access::Store, false, true},
        {"store, RWX data, board hooks", Access::Store, true, false, true},
        {"load, RWX data, board hooks", Access::Load, true, false, true},
        {"store, RW data, pages asked as 4 KiB", Access::Store, false, false, false, 4096},
        {"push/pop, RWX data", Access::Push, true},
        {"store into the code's page", Access::StoreCodePage},
        {"store, RWX data after a spacer", Access::Store, true, false, false, 0, true},
        {"store, RWX data after a spacer, hooks", Access::Store, true, false, true, 0, true},
    };
    for (const Case& c : cases) {
        if (c.name.find(only) == std::string::npos) {
            continue;
        }
        std::uint32_t pageSize = 0;
        const double ns = nanosPerAccess(c, pageSize);
        fmt::print("  {:<40} {:7.2f}  ({} KiB pages)\n", c.name, ns, pageSize / 1024);
        std::fflush(stdout);
    }
}
