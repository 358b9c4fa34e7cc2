// Cost of reading the core's registers from the installed Unicorn: one register
// at a time, by kind, and the idle skip's set of core registers as one batch or
// as single reads, whole and without the registers Unicorn reads through its
// MRS helper. Not part of the build:
//   g++ -std=c++20 -O2 bench/unicorn_registers.cpp -lunicorn -lfmt -o /tmp/unicorn_registers
//   /tmp/unicorn_registers
// Prints nanoseconds per read (or per set), the best of five runs.
#include <unicorn/unicorn.h>

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kReads = 1'000'000;

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) {
        fmt::print(stderr, "unicorn_registers: {}: {}\n", what, uc_strerror(err));
        std::exit(1);
    }
}

// Best of five runs of `reads` calls of `body`, in nanoseconds per call.
template <typename Body>
double nanosPerCall(Body body) {
    std::array<double, 5> runs{};
    for (double& run : runs) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kReads; ++i) {
            body();
        }
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        run = took.count() / kReads;
    }
    return *std::min_element(runs.begin(), runs.end());
}

struct Named {
    const char* name;
    int reg;
};

// The idle skip's core registers, in its order: R0-R12, SP, LR, xPSR, then the
// four special registers.
const std::vector<int> kCore = {
    UC_ARM_REG_R0,      UC_ARM_REG_R1,      UC_ARM_REG_R2,      UC_ARM_REG_R3,
    UC_ARM_REG_R4,      UC_ARM_REG_R5,      UC_ARM_REG_R6,      UC_ARM_REG_R7,
    UC_ARM_REG_R8,      UC_ARM_REG_R9,      UC_ARM_REG_R10,     UC_ARM_REG_R11,
    UC_ARM_REG_R12,     UC_ARM_REG_SP,      UC_ARM_REG_LR,      UC_ARM_REG_XPSR,
    UC_ARM_REG_CONTROL, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK};

}  // namespace

int main() {
    uc_engine* uc = nullptr;
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), "uc_open");
    check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4), "cpu model");
    check(uc_mem_map(uc, 0, 64 * 1024, UC_PROT_ALL), "map");
    unsigned major = 0, minor = 0;
    uc_version(&major, &minor);
    fmt::print("Unicorn {}.{}: ns per read, best of five ({} reads a run)\n", major, minor, kReads);

    const std::vector<Named> single = {
        {"R0", UC_ARM_REG_R0},           {"SP", UC_ARM_REG_SP},
        {"PC", UC_ARM_REG_PC},           {"xPSR", UC_ARM_REG_XPSR},
        {"CONTROL", UC_ARM_REG_CONTROL}, {"PRIMASK", UC_ARM_REG_PRIMASK},
        {"BASEPRI", UC_ARM_REG_BASEPRI}, {"FAULTMASK", UC_ARM_REG_FAULTMASK},
        {"S0", UC_ARM_REG_S0},           {"FPSCR", UC_ARM_REG_FPSCR},
    };
    for (const Named& r : single) {
        std::uint32_t v = 0;
        const double ns = nanosPerCall([&] {
            uc_reg_read(uc, r.reg, &v);
            asm volatile("" : : "r"(v));
        });
        fmt::print("  {:<46} {:7.1f}\n", r.name, ns);
    }

    std::array<std::uint32_t, 20> values{};
    std::array<void*, 20> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = &values[i];
    }
    const std::vector<std::pair<int, const char*>> sets = {
        {20, "R0-R12, SP, LR, xPSR and the special registers"},
        {16, "R0-R12, SP, LR, xPSR"},
        {15, "R0-R12, SP, LR"},
    };
    for (const auto& [n, name] : sets) {
        const double batch = nanosPerCall([&] {
            uc_reg_read_batch(uc, const_cast<int*>(kCore.data()), out.data(), n);
            asm volatile("" : : : "memory");
        });
        const double singles = nanosPerCall([&] {
            for (int k = 0; k < n; ++k) {
                uc_reg_read(uc, kCore[static_cast<std::size_t>(k)],
                            out[static_cast<std::size_t>(k)]);
            }
            asm volatile("" : : : "memory");
        });
        fmt::print("  {:<46} {:7.1f} as a batch, {:7.1f} as single reads\n", name, batch, singles);
    }
    uc_close(uc);
}
