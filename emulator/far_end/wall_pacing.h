// Device time tied to the wall clock, for a far end that lives in wall time
// (PtyBridge). The tie is an anchor: a wall time and the device time that
// matches it; from there both advance at the same rate.
//
// While the board waits, the run loop sleeps and device time does not move;
// when it wakes, the device may run up to the wall clock at once, however long
// the sleep was: a sleep is no lag. Lag is what is left after a run: when the
// emulator could not keep up (a debugger held the board, the processor's work
// took longer than its device time), the device is made to race for at most
// kMaxLag; what is behind beyond that is given up by moving the tie.
#pragma once

#include <chrono>
#include <cstdint>

#include "clock.h"

namespace emu {

class WallPacing {
  public:
    using Wall = std::chrono::steady_clock;
    static constexpr Picos kMaxLag = 50 * kPicosPerSecond / 1000;  // 50 ms

    WallPacing(Wall::time_point wall, Picos device) : wallAnchor_(wall), deviceAnchor_(device) {}

    // The device time that matches `wall`.
    Picos allowed(Wall::time_point wall) const;
    // The wall time at which allowed() reaches `t`.
    Wall::time_point due(Picos t) const;
    // After a run that left the device at `device` at wall time `wall`: a device
    // more than kMaxLag behind is tied kMaxLag behind. True when the tie moved.
    bool keepUp(Picos device, Wall::time_point wall);
    // Ties `device` to `wall` afresh: after a halt the device goes on from where
    // it stood, and the wall time of the halt is neither lag nor made up.
    void retie(Wall::time_point wall, Picos device) {
        wallAnchor_ = wall;
        deviceAnchor_ = device;
    }

    // Times the tie moved, and the device time given up by those moves.
    std::uint64_t loosened() const { return loosened_; }
    Picos givenUp() const { return givenUp_; }

  private:
    Wall::time_point wallAnchor_;
    Picos deviceAnchor_;
    std::uint64_t loosened_ = 0;
    Picos givenUp_ = 0;
};

}  // namespace emu
