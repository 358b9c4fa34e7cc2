// What a UART receiver tells of the line as it happens: its reception errors,
// the characters it takes and the start edges it drops. The instrument's
// eUSCI implements it; the link faults count and transcribe what it tells.
#pragma once

#include <cstdint>
#include <functional>

#include "clock.h"

namespace emu {

class ReceiverEvents {
  public:
    virtual ~ReceiverEvents() = default;

    // Trouble on reception: a character with a framing or parity error or a
    // break (`kept` false when the receiver rejected it), or a byte lost to
    // overrun (`byte` is the one the buffer held and the new character
    // overwrote).
    struct ReceiveError {
        enum class Kind { framing, parity, breakCondition, overrun };
        Kind kind;
        std::uint8_t byte;
        bool kept;
        Picos time;
    };
    // A character the receiver took, as it sampled it (`start` is the start
    // edge it timed the character from; `erroneous` a framing or parity error
    // it kept).
    struct Delivery {
        std::uint8_t byte;
        bool erroneous;
        Picos start;
        Picos time;
    };

    virtual void addReceiveErrorListener(std::function<void(const ReceiveError&)> fn) = 0;
    virtual void addDeliveryListener(std::function<void(const Delivery&)> fn) = 0;
    // Every start edge dropped as a glitch (at the middle of the start bit,
    // where the line was high again), at that time.
    virtual void addGlitchListener(std::function<void(Picos t)> fn) = 0;
};

}  // namespace emu
