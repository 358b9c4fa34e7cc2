// Packet framing and the hex encodings the protocol carries.
#include "debug/rsp_packet.h"

namespace emu::debug {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::uint8_t checksum(std::string_view bytes) {
    unsigned sum = 0;
    for (char c : bytes) {
        sum += static_cast<std::uint8_t>(c);
    }
    return static_cast<std::uint8_t>(sum);
}

}  // namespace

void RspDecoder::feed(std::string_view bytes, std::vector<RspEvent>& out) {
    for (char c : bytes) {
        switch (state_) {
            case State::Idle:
                if (c == '$') {
                    state_ = State::Payload;
                    raw_.clear();
                    payload_.clear();
                    tooLong_ = false;
                } else if (c == '\x03') {
                    out.push_back({RspEvent::Kind::Interrupt, {}});
                } else if (c == '+') {
                    out.push_back({RspEvent::Kind::Ack, {}});
                } else if (c == '-') {
                    out.push_back({RspEvent::Kind::Nak, {}});
                }
                // Anything else between packets is line noise.
                break;
            case State::Payload:
            case State::Escape:
                if (c == '$') {
                    // A new start inside a packet: the broken one is lost.
                    out.push_back({RspEvent::Kind::BadPacket, {}});
                    raw_.clear();
                    payload_.clear();
                    tooLong_ = false;
                    state_ = State::Payload;
                    break;
                }
                if (c == '#' && state_ == State::Payload) {
                    state_ = State::Check1;
                    break;
                }
                if (raw_.size() >= kMaxPayload) {
                    tooLong_ = true;
                } else {
                    raw_.push_back(c);
                    if (state_ == State::Escape) {
                        payload_.push_back(static_cast<char>(c ^ 0x20));
                        state_ = State::Payload;
                    } else if (c == '}') {
                        state_ = State::Escape;
                    } else {
                        payload_.push_back(c);
                    }
                }
                break;
            case State::Check1:
                check1_ = c;
                state_ = State::Check2;
                break;
            case State::Check2: {
                state_ = State::Idle;
                const int hi = hexValue(check1_), lo = hexValue(c);
                const bool good = !tooLong_ && hi >= 0 && lo >= 0 &&
                                  checksum(raw_) == static_cast<std::uint8_t>(hi * 16 + lo);
                if (good) {
                    out.push_back({RspEvent::Kind::Packet, std::move(payload_)});
                } else {
                    out.push_back({RspEvent::Kind::BadPacket, {}});
                }
                raw_.clear();
                payload_.clear();
                break;
            }
        }
    }
}

std::string framePacket(std::string_view payload) {
    const std::uint8_t sum = checksum(payload);
    std::string out;
    out.reserve(payload.size() + 4);
    out.push_back('$');
    out.append(payload);
    out.push_back('#');
    out.push_back(kDigits[sum >> 4]);
    out.push_back(kDigits[sum & 0xF]);
    return out;
}

std::string escapeBinary(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (char c : data) {
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            out.push_back('}');
            out.push_back(static_cast<char>(c ^ 0x20));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string toHex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const auto b = static_cast<std::uint8_t>(ch);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

std::string toHex(const std::vector<std::uint8_t>& bytes) {
    return toHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string toHexLe(std::uint64_t v, unsigned bytes) {
    std::string out;
    for (unsigned i = 0; i < bytes; ++i) {
        const auto b = static_cast<std::uint8_t>(v >> (8 * i));
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
}

std::optional<std::uint64_t> fromHexLe(std::string_view hex) {
    auto bytes = fromHex(hex);
    if (!bytes || bytes->empty() || bytes->size() > 8) {
        return std::nullopt;
    }
    std::uint64_t v = 0;
    for (std::size_t i = bytes->size(); i-- > 0;) {
        v = (v << 8) | (*bytes)[i];
    }
    return v;
}

std::optional<std::uint64_t> parseHexNumber(std::string_view text) {
    if (text.empty() || text.size() > 16) {
        return std::nullopt;
    }
    std::uint64_t v = 0;
    for (char c : text) {
        const int d = hexValue(c);
        if (d < 0) {
            return std::nullopt;
        }
        v = (v << 4) | static_cast<unsigned>(d);
    }
    return v;
}

}  // namespace emu::debug
