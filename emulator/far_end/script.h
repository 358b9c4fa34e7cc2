// The timed host script: events given as "--at TIME EVENT" on the command line,
// scheduled on the device clock. Events: send:TEXT (C escapes \r \n \t \\ \xHH),
// press, release, bounce:N (a press with N contact bounces over a few hundred
// microseconds). The button is S1 on P1.1, to ground: pressed drives the pin low.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "button.h"
#include "clock.h"
#include "duration.h"
#include "link.h"

namespace emu {

// C escapes of a send: text. Throws ScriptError.
std::string unescape(std::string_view text);

struct ScriptEvent {
    enum class Kind { Send, Press, Release, Bounce };
    Picos time = 0;
    Kind kind = Kind::Send;
    std::string bytes;     // Send
    unsigned bounces = 0;  // Bounce
};

// One "--at TIME EVENT" pair. Throws ScriptError.
ScriptEvent parseEvent(std::string_view time, std::string_view event);

class Script {
  public:
    // Spacing of contact bounces: open for kBounceOpen, then closed until the next.
    static constexpr Picos kBounceSpacing = 40 * kPicosPerSecond / 1'000'000;
    static constexpr Picos kBounceOpen = 15 * kPicosPerSecond / 1'000'000;

    Script(Clock& clock, FarEndPort& port, Button& button)
        : clock_(clock), port_(port), button_(button) {}

    // Schedules the event on the clock (an event in the past runs at once).
    void schedule(const ScriptEvent& event);
    void schedule(const std::vector<ScriptEvent>& events);

  private:
    Clock& clock_;
    FarEndPort& port_;
    Button& button_;
};

}  // namespace emu
