// The command line of linkping-emu: its options, their help text and the
// checks that need nothing but the options themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fault_options.h"

namespace emu::cli {

struct Options {
    std::string image;
    std::string turnaround = "250us";
    std::string jitter = "0";
    std::uint64_t seed = 1;
    std::string farEnd = "responder";
    std::vector<std::pair<std::string, std::string>> at;
    bool raw = false;
    bool transcript = false;
    std::string vcd;
    std::optional<unsigned> reports;
    std::string forDuration;
    bool pty = false;
    std::string linkPath;
    bool pressWhenArmed = false;
    bool noIdleSkip = false;
    bool noDirectStores = false;
    bool singleStep = false;
    std::vector<std::string> silicon;
    bool allowLimits = false;
    bool stats = false;
    std::string accessLog;
    std::optional<unsigned> gdbPort;
    bool gdbWait = false;
    bool blank = false;  // erased flash, programmed through the debugger
    FaultOptions faults;
};

// Reads the command line into `o`. Returns the exit status when the program
// ends here: 0 after --help, 2 after a one-line error on standard error.
std::optional<int> parse(int argc, char** argv, Options& o);

}  // namespace emu::cli
