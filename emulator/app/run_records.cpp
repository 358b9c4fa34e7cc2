// Writes the access log and the emulator's own figures of a run.
#include "run_records.h"

#include <sys/resource.h>

#include <cstdio>

namespace emu {

void printStats(Board& board) {
    const Cpu::Stats& s = board.cpu().stats();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr,
                 "linkping-emu: stats: device_s=%.6f instructions=%llu cycles=%llu "
                 "exception_cycles=%llu wait_cycles=%llu skipped_cycles=%llu "
                 "block_hooks=%llu starts=%llu cuts=%llu translations=%llu "
                 "events_ahead=%llu record_skips=%llu peak_kib=%ld direct_stores=%d\n",
                 secondsFromPicos(board.clock().now()),
                 static_cast<unsigned long long>(board.cpu().instructions()),
                 static_cast<unsigned long long>(board.clock().cycles()),
                 static_cast<unsigned long long>(s.exceptionCycles),
                 static_cast<unsigned long long>(s.waitCycles),
                 static_cast<unsigned long long>(board.cpu().skippedCycles()),
                 static_cast<unsigned long long>(s.blockHooks),
                 static_cast<unsigned long long>(s.starts), static_cast<unsigned long long>(s.cuts),
                 static_cast<unsigned long long>(s.translations),
                 static_cast<unsigned long long>(s.eventsAhead),
                 static_cast<unsigned long long>(s.recordSkips), usage.ru_maxrss,
                 board.cpu().directStores() ? 1 : 0);
}

AccessLog::AccessLog(Board& board) : board_(board) {
    board.recordAccesses(true);
    board.farEnd().addSentListener(
        [this](std::uint8_t byte, Picos t) { sent_.emplace_back(t, byte); });
}

bool AccessLog::write(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        return false;
    }
    for (const auto& a : board_.accesses()) {
        std::fprintf(f, "A %llu %llu %c %08X %u %X\n", static_cast<unsigned long long>(a.cycle),
                     static_cast<unsigned long long>(a.time), a.write ? 'W' : 'R', a.address,
                     a.size, a.value);
    }
    for (const auto& [t, byte] : sent_) {
        std::fprintf(f, "S %llu %02X\n", static_cast<unsigned long long>(t), byte);
    }
    return std::fclose(f) == 0;
}

}  // namespace emu
