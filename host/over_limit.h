// The round trips over --max: how many there were and the first of them, so
// that an exit status of 1 comes with the report that caused it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "measurement.h"

namespace linkping {

class OverLimit {
  public:
    // `limitSeconds` as --max gave it; round trips longer than it count.
    explicit OverLimit(double limitSeconds) : limit_(limitSeconds) {}

    void add(const Measurement& m);
    std::uint64_t count() const { return count_; }

    // "3 round trips over --max 1.000 ms, the first seq=18 ping=18 digit=2
    // rtt=1.007 ms" (no newline); empty when none was over.
    std::string text() const;

  private:
    double limit_;
    std::uint64_t count_ = 0;
    std::optional<Measurement> first_;
};

}  // namespace linkping
