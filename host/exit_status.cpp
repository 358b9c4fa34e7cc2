// The error line and the rule that turns a run's figures into its exit status.
#include "exit_status.h"

#include <fmt/format.h>

#include <cstdio>

namespace linkping {

void errorLine(const std::string& what) {
    fmt::print(stderr, "linkping: {}\n", what);
}

int fail(const std::string& what) {
    errorLine(what);
    return kExitError;
}

int exitStatus(int status, const Totals& totals, double maxLossPercent, std::uint64_t overMax) {
    if (status == 0 &&
        (totals.reports == 0 || totals.lossPercent() > maxLossPercent || overMax > 0)) {
        return kExitShort;
    }
    return status;
}

}  // namespace linkping
