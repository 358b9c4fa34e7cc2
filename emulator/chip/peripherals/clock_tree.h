// The clock rates a peripheral model runs on, as the clock system sets them.
// Models ask for a rate when they need it (a frame start, a timeout), so a
// firmware that changes its clocks is heard at once.
#pragma once

#include <functional>

namespace emu {

class ClockTree {
  public:
    virtual ~ClockTree() = default;
    virtual double mclkHz() const = 0;
    virtual double smclkHz() const = 0;
    virtual double aclkHz() const = 0;
    // Called after every change of a rate (a model that checks limits listens).
    virtual void addRateListener(std::function<void()> fn) = 0;
};

}  // namespace emu
