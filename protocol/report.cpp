// Rounding and printing the seconds of a tick count, and the report line, the
// way the instrument does.
#include "protocol/report.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace protocol {

float secondsFloat(std::uint32_t ticks) {
    const double exact = secondsOf(ticks);
    const float nearest = static_cast<float>(exact);  // ties to even
    if (static_cast<double>(nearest) < exact) {
        const float above = std::nextafter(nearest, std::numeric_limits<float>::infinity());
        // Both differences are exact (Sterbenz): equal means a tie went down.
        if (static_cast<double>(above) - exact == exact - static_cast<double>(nearest)) {
            return above;
        }
    }
    return nearest;
}

std::string secondsText(std::uint32_t ticks) {
    float x = secondsFloat(ticks);
    auto wholeAndFraction = [](float v, float& fraction) {
        fraction = static_cast<float>(static_cast<double>(v) - std::floor(static_cast<double>(v)));
        return static_cast<int>(v - fraction);
    };
    float fraction = 0;
    std::string out = std::to_string(wholeAndFraction(x, fraction)) + ".";
    for (int place = 0; place < 10; ++place) {
        x = fraction * 10.0f;
        out += static_cast<char>('0' + wholeAndFraction(x, fraction));
    }
    return out;
}

std::string reportLine(std::uint8_t digit, std::uint32_t ticks) {
    return static_cast<char>(digit) + (";" + secondsText(ticks)) + "\r\n";
}

std::uint64_t ticksFromSeconds(double seconds) {
    const double ticks = std::round(seconds / kTickSeconds);
    if (!(ticks > 0)) {
        return 0;
    }
    return ticks >= 4294967295.0 ? 4294967295u : static_cast<std::uint64_t>(ticks);
}

std::optional<double> parseSeconds(std::string_view text) {
    double v = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return v;
}

bool isPrintedReading(std::string_view text) {
    const auto v = parseSeconds(text);
    if (!v) {
        return false;
    }
    const std::uint64_t ticks = ticksFromSeconds(*v);
    // Near the counter's end several tick counts print alike; any one will do.
    for (std::uint64_t t = ticks > 0 ? ticks - 1 : 0; t <= ticks + 1 && t <= 0xFFFFFFFFu; ++t) {
        if (secondsText(static_cast<std::uint32_t>(t)) == text) {
            return true;
        }
    }
    return false;
}

}  // namespace protocol
