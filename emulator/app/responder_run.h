// The run of a board whose far end is the built-in responder (or a silent
// line): device time runs as fast as the host can go, the report lines are
// printed as they end, and a summary follows the run.
#pragma once

#include <optional>

#include "board.h"
#include "cli.h"
#include "link_faults.h"
#include "stop_signals.h"

namespace emu {

// Runs until the wanted number of report lines, `limit`, a stop signal or a
// fault; defaultScript: the run disarms the instrument during its last burst.
// Returns the exit status.
int runWithResponder(Board& board, const cli::Options& o, std::optional<Picos> limit,
                     bool defaultScript, LinkFaults& faults, const StopSignals& stop);

}  // namespace emu
