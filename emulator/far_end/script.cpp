// The timed host script: parsing "--at TIME EVENT" and scheduling the events.
#include "far_end/script.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace emu {

std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        if (++i == text.size()) {
            throw ScriptError("bad escape in '" + std::string(text) + "': trailing backslash");
        }
        switch (text[i]) {
            case 'r':
                out.push_back('\r');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case 'x': {
                unsigned value = 0;
                const char* begin = text.data() + i + 1;
                const std::size_t left = text.size() - i - 1;
                const char* stop = begin + std::min<std::size_t>(2, left);
                const auto [end, ec] = std::from_chars(begin, stop, value, 16);
                if (ec != std::errc() || end != stop || stop - begin != 2) {
                    throw ScriptError("bad escape in '" + std::string(text) +
                                      "': \\x needs two hex digits");
                }
                out.push_back(static_cast<char>(value));
                i += 2;
                break;
            }
            default:
                throw ScriptError("bad escape '\\" + std::string(1, text[i]) + "' in '" +
                                  std::string(text) + "'");
        }
    }
    return out;
}

ScriptEvent parseEvent(std::string_view time, std::string_view event) {
    ScriptEvent e;
    e.time = parseDuration(time);
    if (event.starts_with("send:")) {
        e.kind = ScriptEvent::Kind::Send;
        e.bytes = unescape(event.substr(5));
        if (e.bytes.empty()) {
            throw ScriptError("bad event '" + std::string(event) + "': nothing to send");
        }
    } else if (event == "press") {
        e.kind = ScriptEvent::Kind::Press;
    } else if (event == "release") {
        e.kind = ScriptEvent::Kind::Release;
    } else if (event.starts_with("bounce:")) {
        e.kind = ScriptEvent::Kind::Bounce;
        const std::string_view n = event.substr(7);
        const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), e.bounces);
        if (n.empty() || ec != std::errc() || end != n.data() + n.size() || e.bounces > 100) {
            throw ScriptError("bad event '" + std::string(event) +
                              "': bounce needs a count from 0 to 100");
        }
    } else {
        throw ScriptError("bad event '" + std::string(event) +
                          "': expected send:TEXT, press, release or bounce:N");
    }
    return e;
}

void Script::schedule(const ScriptEvent& event) {
    switch (event.kind) {
        case ScriptEvent::Kind::Send:
            clock_.at(event.time,
                      [this, bytes = event.bytes, t = event.time] { port_.send(bytes, t); });
            break;
        case ScriptEvent::Kind::Press:
            clock_.at(event.time, [this] { button_.press(); });
            break;
        case ScriptEvent::Kind::Release:
            clock_.at(event.time, [this] { button_.release(); });
            break;
        case ScriptEvent::Kind::Bounce:
            // Closed at once, then N short openings; it ends closed (pressed).
            clock_.at(event.time, [this] { button_.press(); });
            for (unsigned k = 1; k <= event.bounces; ++k) {
                const Picos open = event.time + k * kBounceSpacing;
                clock_.at(open, [this] { button_.release(); });
                clock_.at(open + kBounceOpen, [this] { button_.press(); });
            }
            break;
    }
}

void Script::schedule(const std::vector<ScriptEvent>& events) {
    for (const auto& e : events) {
        schedule(e);
    }
}

}  // namespace emu
