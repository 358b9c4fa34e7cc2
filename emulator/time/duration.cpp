// Durations written in the link protocol's syntax, read into device time.
#include "duration.h"

#include "protocol/duration.h"

namespace emu {

Picos parseDuration(std::string_view text) {
    try {
        return protocol::parseDuration(text);
    } catch (const protocol::DurationError& e) {
        throw ScriptError(e.what());
    }
}

}  // namespace emu
