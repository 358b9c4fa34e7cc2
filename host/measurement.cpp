// Sample vectors drawn from a run's measurements.
#include "measurement.h"

namespace linkping {

std::vector<double> rttSamples(const std::vector<Measurement>& ms) {
    std::vector<double> out;
    out.reserve(ms.size());
    for (const auto& m : ms) {
        out.push_back(m.rttSeconds());
    }
    return out;
}

std::vector<std::uint64_t> tickSamples(const std::vector<Measurement>& ms) {
    std::vector<std::uint64_t> out;
    out.reserve(ms.size());
    for (const auto& m : ms) {
        out.push_back(m.ticks);
    }
    return out;
}

}  // namespace linkping

namespace linkping {

const char* lossName(LossKind kind) {
    switch (kind) {
        case LossKind::NoReport:
            return "no_report";
        case LossKind::Corrupt:
            return "corrupt";
        case LossKind::Mismatched:
            return "mismatched";
        case LossKind::Duplicate:
            return "duplicate";
    }
    return "?";
}

std::uint64_t Totals::count(LossKind kind) const {
    switch (kind) {
        case LossKind::NoReport:
            return noReport;
        case LossKind::Corrupt:
            return corrupt;
        case LossKind::Mismatched:
            return mismatched;
        case LossKind::Duplicate:
            return duplicate;
    }
    return 0;
}

}  // namespace linkping
