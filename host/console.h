// The text a person reads: one line per report while running, and the
// closing summary in ping's form.
#pragma once

#include <string>

#include "measurement.h"
#include "protocol/statistics.h"

namespace linkping {

// "seq=12 ping=12 digit=4 rtt=0.939 ms" (no newline).
std::string formatLiveLine(const Measurement& m);

// "seq=13 ping=13 digit=5 corrupt report" (no newline).
std::string formatLossLine(const Loss& l);

// The summary block, lines ending in '\n'.
std::string formatSummary(const RunRecord& run, const protocol::Summary& s);

}  // namespace linkping
