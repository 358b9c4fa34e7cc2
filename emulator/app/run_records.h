// The records linkping-emu can keep of a run besides its output: the access
// log (--access-log) and the emulator's own figures (--stats).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "board.h"

namespace emu {

// One line of figures for the benchmark: device time, what the core executed
// and what it cost, and the process's peak memory.
void printStats(Board& board);

// The access trace of a run, one line each, in device-time order within each
// kind: "A cycle picoseconds R|W address size value" for a peripheral access,
// "S picoseconds byte" for a byte the far end finished sending (end of its stop bit).
class AccessLog {
  public:
    explicit AccessLog(Board& board);
    // Writes the trace to path; false when it cannot be written.
    bool write(const std::string& path) const;

  private:
    Board& board_;
    std::vector<std::pair<Picos, std::uint8_t>> sent_;
};

}  // namespace emu
