// The run loop of a board whose far end is a pseudo-terminal (PtyBridge):
// device time follows the wall clock. The device runs up to the wall clock,
// then the loop sleeps in poll() on the pty, standard input and the stop
// signals until the next device event is due; with nothing scheduled it sleeps
// until input or a signal arrives, so an idle board costs no processor time.
//
// Standard input, when watched, is read line by line: a line starting with p
// presses the button; its end ends the run.
#pragma once

#include <functional>
#include <optional>

#include "board.h"
#include "far_end/pty_bridge.h"
#include "stop_signals.h"

namespace emu {

struct PtyRunOptions {
    std::optional<Picos> limit;   // device time at which the run ends
    bool watchInput = true;       // read commands from standard input
    std::function<void()> press;  // what `p` does
    // A debugger's socket wants an answer while the board sleeps (readable):
    // `debugger` serves it (gdb_server.h).
    int debuggerFd = -1;
    std::function<void()> debugger;
};

enum class PtyRunEnd { InputClosed, Signal, Limit, Fault };

PtyRunEnd runOnPty(Board& board, PtyBridge& bridge, const StopSignals& stop,
                   const PtyRunOptions& options);

}  // namespace emu
