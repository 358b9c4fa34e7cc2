// OverLimit.
#include "over_limit.h"

#include <fmt/format.h>

#include "console.h"

namespace linkping {

void OverLimit::add(const Measurement& m) {
    if (m.rttSeconds() > limit_) {
        ++count_;
        if (!first_) {
            first_ = m;
        }
    }
}

std::string OverLimit::text() const {
    if (!first_) {
        return {};
    }
    return fmt::format("{} round trip{} over --max {:.3f} ms, the first {}", count_,
                       count_ == 1 ? "" : "s", limit_ * 1e3, formatLiveLine(*first_));
}

}  // namespace linkping
