// Names and counts of losses.
#include "measurement.h"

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
