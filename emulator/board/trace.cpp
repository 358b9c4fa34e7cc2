// VCD waveform and byte transcript of a run.
#include "trace.h"

#include <cstdio>

namespace emu {

namespace {

// VCD identifier of signal i: printable characters from '!'.
std::string vcdId(std::size_t i) {
    return std::string(1, static_cast<char>('!' + i));
}

}  // namespace

VcdWriter::VcdWriter(std::ostream& out, const std::vector<std::string>& signals,
                     const std::vector<bool>& initial)
    : out_(out), levels_(initial) {
    levels_.resize(signals.size(), true);
    out_ << "$date linkping-emu device time $end\n"
         << "$version linkping-emu $end\n"
         << "$timescale 1 ns $end\n"
         << "$scope module board $end\n";
    for (std::size_t i = 0; i < signals.size(); ++i) {
        out_ << "$var wire 1 " << vcdId(i) << ' ' << signals[i] << " $end\n";
    }
    out_ << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (std::size_t i = 0; i < levels_.size(); ++i) {
        out_ << (levels_[i] ? '1' : '0') << vcdId(i) << '\n';
    }
    out_ << "$end\n";
}

VcdWriter::~VcdWriter() {
    out_.flush();
}

void VcdWriter::change(std::size_t index, bool level, Picos t) {
    if (finished_ || index >= levels_.size() || levels_[index] == level) {
        return;
    }
    levels_[index] = level;
    const std::uint64_t ns = t / 1000;
    if (ns > lastNs_ || !stamped_) {
        if (ns > lastNs_) {
            lastNs_ = ns;
        }
        out_ << '#' << lastNs_ << '\n';
        stamped_ = true;
    }
    out_ << (level ? '1' : '0') << vcdId(index) << '\n';
}

void VcdWriter::finish(Picos t) {
    if (finished_) {
        return;
    }
    const std::uint64_t ns = t / 1000;
    if (ns > lastNs_) {
        out_ << '#' << ns << '\n';
    }
    finished_ = true;
    out_.flush();
}

void VcdWriter::watch(Wire& wire, std::size_t index) {
    wire.addListener([this, index](Picos t, bool level) { change(index, level, t); });
}

void VcdWriter::watch(Gpio& gpio, unsigned port, unsigned pin, std::size_t index) {
    gpio.addPinListener([this, port, pin, index](unsigned p, unsigned n, bool level, Picos t) {
        if (p == port && n == pin) {
            change(index, level, t);
        }
    });
}

void VcdWriter::watchBoard(Link& link, Gpio& gpio) {
    watch(link.tx, 0);
    watch(link.rx, 1);
    watch(gpio, 2, 1, 2);
    // The button signal shows the pin: low while pressed.
    watch(gpio, 1, 1, 3);
}

void Transcript::stamp(Picos t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%14.9f ", secondsFromPicos(t));
    out_ << buf;
}

namespace {

std::string shownByte(std::uint8_t byte) {
    char buf[16];
    if (byte >= 0x20 && byte < 0x7F) {
        std::snprintf(buf, sizeof buf, "0x%02X '%c'", byte, byte);
    } else if (byte == '\r') {
        std::snprintf(buf, sizeof buf, "0x0D CR");
    } else if (byte == '\n') {
        std::snprintf(buf, sizeof buf, "0x0A LF");
    } else {
        std::snprintf(buf, sizeof buf, "0x%02X", byte);
    }
    return buf;
}

}  // namespace

void Transcript::toInstrument(std::uint8_t byte, Picos t) {
    stamp(t);
    out_ << "far->dev " << shownByte(byte) << '\n';
}

void Transcript::fromInstrument(std::uint8_t byte, Picos t, bool framingError) {
    stamp(t);
    out_ << "dev->far " << shownByte(byte) << (framingError ? " framing error" : "") << '\n';
}

void Transcript::taken(std::uint8_t byte, std::optional<std::uint8_t> sent, Picos t) {
    stamp(t);
    out_ << "dev receiver: took " << shownByte(byte);
    if (sent) {
        out_ << ", sent " << shownByte(*sent) << '\n';
    } else {
        out_ << " where no byte started\n";
    }
}

void Transcript::glitch(Picos t) {
    stamp(t);
    out_ << "dev receiver: start bit high at its middle, dropped as a glitch\n";
}

void Transcript::led(bool on, Picos t) {
    stamp(t);
    out_ << (on ? "LED on" : "LED off") << '\n';
}

void Transcript::button(bool pressed, Picos t) {
    stamp(t);
    out_ << (pressed ? "button pressed" : "button released") << '\n';
}

void Transcript::note(const std::string& text, Picos t) {
    stamp(t);
    out_ << text << '\n';
}

void Transcript::attach(FarEndPort& farEnd, Gpio& gpio) {
    farEnd.addSentListener([this](std::uint8_t byte, Picos t) { toInstrument(byte, t); });
    farEnd.addReceiveListener(
        [this](const FarEndPort::Received& r) { fromInstrument(r.byte, r.time, r.framingError); });
    gpio.addPinListener([this](unsigned port, unsigned pin, bool level, Picos t) {
        if (port == 2 && pin == 1) {
            led(level, t);
        } else if (port == 1 && pin == 1) {
            button(!level, t);
        }
    });
}

}  // namespace emu
