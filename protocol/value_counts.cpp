// ValueCounts.
#include "protocol/value_counts.h"

#include <algorithm>

namespace protocol {

void ValueCounts::merge(const ValueCounts& other) {
    for (const auto& [value, n] : other.byValue_) {
        byValue_[value] += n;
    }
    count_ += other.count_;
    sum_ += other.sum_;
}

std::uint64_t ValueCounts::percentile(double p) const {
    if (count_ == 0) {
        return 0;
    }
    // As protocol::percentile: guard against 99.9 % of 1000 computing as 999.0000000001.
    auto rank = static_cast<std::uint64_t>(std::ceil(p * static_cast<double>(count_) - 1e-9));
    rank = std::clamp<std::uint64_t>(rank, 1, count_);
    std::uint64_t seen = 0;
    for (const auto& [value, n] : byValue_) {
        seen += n;
        if (seen >= rank) {
            return value;
        }
    }
    return max();
}

}  // namespace protocol
