// The host of the default run, beside its two scripted events ("B" at 1 ms,
// a press at 2 ms): what a person at the button and linkping would do so that
// the run gets what it asks for.
//
// - After each echo a ping is due within a press and the responder's time-out:
//   a first ping lost on the way is answered unseen (Responder::expectPing).
// - A "B" the responder had to send again is followed by a press, 1 ms after
//   its echo: the scripted press came while the instrument was not armed.
//   (The scripted press is held; the button is let go at the echo.)
// - With a report count, "S" goes out at the first report line of the last
//   burst the count needs, so the run ends with that burst.
// - When the bursts are over short of the count (lines were lost), it arms
//   again with "B", presses after the echo and counts on from there. After
//   kFruitlessArms arms in a row that bring no report line it gives up, and
//   the run ends with the instrument waiting.
#pragma once

#include <cstdint>

#include "button.h"
#include "clock.h"
#include "far_end/responder.h"
#include "link.h"

namespace emu {

class DefaultHost {
  public:
    static constexpr unsigned kBurst = 8;
    static constexpr unsigned kFruitlessArms = 3;
    static constexpr Picos kPressAfter = kPicosPerSecond / 1000;        // after the echo
    static constexpr Picos kPressLasts = 100 * kPicosPerSecond / 1000;  // a human's press

    // `retryAfter`: the responder's; `wanted`: the report count (0: none, the bursts go on).
    DefaultHost(Clock& clock, FarEndPort& port, Button& button, InstrumentStream& stream,
                Responder& responder, Picos retryAfter, std::uint64_t wanted);

    std::uint64_t rearms() const { return rearms_; }
    bool gaveUp() const { return gaveUp_; }

  private:
    void report();
    void idle();
    void echo(Picos t);

    Clock& clock_;
    FarEndPort& port_;
    Button& button_;
    Responder& responder_;
    Picos retryAfter_;
    std::uint64_t wanted_;
    std::uint64_t reports_ = 0;
    std::uint64_t base_ = 0;  // reports when the last arming began
    bool disarmSent_ = false;
    bool pressOnEcho_ = false;
    unsigned fruitless_ = 0;  // arms in a row with no report line since
    std::uint64_t rearms_ = 0;
    bool gaveUp_ = false;
};

}  // namespace emu
