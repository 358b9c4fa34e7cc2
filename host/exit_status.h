// linkping's exit status, as ping's: 0 when all went well, 1 when reports
// were missing (beyond --max-loss) or a round trip was over --max, 2 for an
// error.
#pragma once

#include <cstdint>
#include <string>

#include "measurement.h"

namespace linkping {

constexpr int kExitShort = 1;
constexpr int kExitError = 2;

// "linkping: WHAT" on standard error.
void errorLine(const std::string& what);

// errorLine(what), then kExitError to return.
int fail(const std::string& what);

// The status of a run that measured: `status` as the run left it (0, or
// kExitError after an error), made kExitShort when it went well but no report
// came, more than `maxLossPercent` of the pings got no valid report, or
// `overMax` round trips were over --max.
int exitStatus(int status, const Totals& totals, double maxLossPercent, std::uint64_t overMax);

}  // namespace linkping
