// The board's push button on a GPIO pin, wired to ground: pressed drives the
// pin low, released leaves it to the pin's pull-up.
#pragma once

#include "peripherals/gpio.h"

namespace emu {

class Button {
  public:
    explicit Button(Gpio& gpio, unsigned port = 1, unsigned pin = 1)
        : gpio_(gpio), port_(port), pin_(pin) {}
    void press() { gpio_.setInput(port_, pin_, false); }
    void release() { gpio_.releaseInput(port_, pin_); }

  private:
    Gpio& gpio_;
    unsigned port_, pin_;
};

}  // namespace emu
