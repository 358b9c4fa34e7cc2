// Stand-ins for the board around a model: interrupt lines, the unmodelled-write
// reporter, a clock tree with set rates, and a helper that runs the clock.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chip/memory_map.h"
#include "clock.h"
#include "peripheral.h"
#include "peripherals/clock_tree.h"

namespace emu::test {

struct FakeLines : InterruptLines {
    std::map<unsigned, bool> level;
    void setLine(unsigned n, bool high) override { level[n] = high; }
    bool high(unsigned n) const {
        auto it = level.find(n);
        return it != level.end() && it->second;
    }
};

struct FakeReporter : UnmodelledReporter {
    std::vector<std::string> models;
    void unmodelledWrite(const std::string& model, std::uint32_t, std::uint32_t) override {
        models.push_back(model);
    }
};

struct FakeClocks : ClockTree {
    double mclk = 30e6, smclk = 30e6, aclk = 32768;
    double mclkHz() const override { return mclk; }
    double smclkHz() const override { return smclk; }
    double aclkHz() const override { return aclk; }
    std::vector<std::function<void()>> listeners;
    void addRateListener(std::function<void()> fn) override { listeners.push_back(std::move(fn)); }
};

// Runs the clock's events up to device time t, skipping the idle time between them.
inline void runUntil(Clock& clock, Picos t) {
    while (auto next = clock.nextEventTime()) {
        if (*next > t) {
            break;
        }
        clock.advanceTo(*next);
        clock.runDue();
    }
    clock.advanceTo(t);
    clock.runDue();
}

constexpr Picos us(double v) {
    return static_cast<Picos>(v * 1e6);
}

}  // namespace emu::test
