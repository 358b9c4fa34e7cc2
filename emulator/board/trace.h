// What the run leaves behind besides the report lines: a VCD waveform of the
// link and the pins (TX, RX, LED, button; timescale 1 ns) for GTKWave or
// PulseView, and a transcript of every byte in both directions with its device
// time, with the LED and button changes between them.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "clock.h"
#include "link.h"
#include "link_faults.h"
#include "peripherals/gpio.h"

namespace emu {

class VcdWriter {
  public:
    // Writes the header at once; `out` must outlive the writer.
    VcdWriter(std::ostream& out, const std::vector<std::string>& signals,
              const std::vector<bool>& initial);
    ~VcdWriter();

    // Signal `index` changes to `level` at device time t (times never go back:
    // a late change is drawn at the latest time already written).
    void change(std::size_t index, bool level, Picos t);
    // Writes the final time stamp and flushes.
    void finish(Picos t);

    // Draws a wire / a pin level as signal `index`.
    void watch(Wire& wire, std::size_t index);
    void watch(Gpio& gpio, unsigned port, unsigned pin, std::size_t index);

    // The board's standard set: TX, RX, LED (P2.1), button (P1.1).
    static std::vector<std::string> boardSignals() { return {"TX", "RX", "LED", "button"}; }
    void watchBoard(Link& link, Gpio& gpio);

  private:
    std::ostream& out_;
    std::vector<bool> levels_;
    std::uint64_t lastNs_ = 0;
    bool stamped_ = false;
    bool finished_ = false;
};

// One line per byte or pin change:
//   "   0.001041667 far->dev 0x42 'B'"
//   "   0.001458333 dev->far 0x42 'B'"   (" framing error" appended when so received)
//   "   0.002000000 button pressed" / "LED on"
// and, where the instrument's receiver took something else than was sent:
//   "   0.001416667 dev receiver: took 0x9A, sent 0x42 'B'"
//   "   0.001833333 dev receiver: took 0xFF where no byte started"
//   "   0.001400000 dev receiver: start bit high at its middle, dropped as a glitch"
class Transcript : public FaultTranscript {
  public:
    explicit Transcript(std::ostream& out) : out_(out) {}

    void toInstrument(std::uint8_t byte, Picos t);
    void fromInstrument(std::uint8_t byte, Picos t, bool framingError);
    void led(bool on, Picos t);
    void button(bool pressed, Picos t);
    // A byte the instrument's receiver put in RXBUF that is not the byte sent
    // at that start edge (`sent`), or that no byte sent starts (nothing).
    void taken(std::uint8_t byte, std::optional<std::uint8_t> sent, Picos t) override;
    // A start edge the receiver dropped: the line was high at the start bit's
    // middle, time t.
    void glitch(Picos t) override;
    // Any other happening worth its own line (a fault on the link).
    void note(const std::string& text, Picos t) override;

    // Hooks the transcript to the far end port and the LED/button pins.
    void attach(FarEndPort& port, Gpio& gpio);

  private:
    void stamp(Picos t);
    std::ostream& out_;
};

}  // namespace emu
