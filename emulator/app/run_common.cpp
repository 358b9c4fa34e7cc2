// The error line, seconds text and button press shared by linkping-emu's runs.
#include "run_common.h"

#include <fmt/core.h>

#include <cstdio>
#include <cstring>

namespace emu::run {

int fail(const std::string& message, int status) {
    std::fprintf(stderr, "linkping-emu: %s\n", message.c_str());
    return status;
}

std::string seconds(Picos t) {
    return fmt::format("{:.9f}", secondsFromPicos(t));
}

void pressBriefly(Board& board) {
    board.button().press();
    board.clock().after(100 * kMilli, [&board] { board.button().release(); });
}

void sayStopped(const StopSignals& stop) {
    if (stop.signal() > 0) {
        std::fprintf(stderr, "linkping-emu: %s: run ended\n", strsignal(stop.signal()));
    } else {
        std::fprintf(stderr, "linkping-emu: run ended\n");
    }
}

}  // namespace emu::run
