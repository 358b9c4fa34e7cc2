// The tie of device time to the wall clock.
#include "far_end/wall_pacing.h"

#include <algorithm>

namespace emu {

Picos WallPacing::allowed(Wall::time_point wall) const {
    if (wall <= wallAnchor_) {
        return deviceAnchor_;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall - wallAnchor_);
    return deviceAnchor_ + static_cast<Picos>(ns.count()) * 1000;
}

WallPacing::Wall::time_point WallPacing::due(Picos t) const {
    if (t <= deviceAnchor_) {
        return wallAnchor_;
    }
    // Rounded up, so that allowed(due(t)) >= t; bounded far beyond any run.
    const Picos ns = std::min<Picos>((t - deviceAnchor_ + 999) / 1000, Picos{1} << 62);
    return wallAnchor_ + std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

bool WallPacing::keepUp(Picos device, Wall::time_point wall) {
    const Picos now = allowed(wall);
    if (now <= device + kMaxLag) {
        return false;
    }
    ++loosened_;
    givenUp_ += now - (device + kMaxLag);
    deviceAnchor_ = device + kMaxLag;
    wallAnchor_ = wall;
    return true;
}

}  // namespace emu
