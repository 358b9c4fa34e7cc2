// Framing of the GDB remote serial protocol: "$payload#cs" packets with a
// two-digit checksum, '+'/'-' acknowledgements, the escape '}' (next byte XOR
// 0x20) inside binary data, and the out-of-band interrupt byte 0x03 that asks a
// running target to stop. The decoder takes bytes as they arrive from the
// connection and hands back whole events; nothing it is fed can make it fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emu::debug {

struct RspEvent {
    enum class Kind {
        Packet,     // a packet with a good checksum; payload holds it, escapes resolved
        BadPacket,  // a packet that cannot be taken (checksum, length): answer '-'
        Interrupt,  // 0x03 outside a packet
        Ack,        // '+'
        Nak,        // '-': send the last packet again
    };
    Kind kind;
    std::string payload;
};

class RspDecoder {
  public:
    // Longest payload taken; a longer packet is dropped as BadPacket.
    static constexpr std::size_t kMaxPayload = 64 * 1024;

    // Feeds bytes; complete events are appended to `out`.
    void feed(std::string_view bytes, std::vector<RspEvent>& out);

  private:
    enum class State { Idle, Payload, Escape, Check1, Check2 };
    State state_ = State::Idle;
    std::string raw_;      // as received, for the checksum
    std::string payload_;  // escapes resolved
    bool tooLong_ = false;
    char check1_ = 0;
};

// "$payload#cs". The payload goes out as given: binary data must already be
// escaped (escapeBinary).
std::string framePacket(std::string_view payload);
// Escapes the bytes that may not appear raw in a packet: '$', '#', '}' and '*'.
std::string escapeBinary(std::string_view data);

// Hex helpers: lower-case pairs, bytes in the order given.
std::string toHex(std::string_view bytes);
std::string toHex(const std::vector<std::uint8_t>& bytes);
// Little-endian hex of the low `bytes` bytes of v (register values).
std::string toHexLe(std::uint64_t v, unsigned bytes);
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view hex);
std::optional<std::uint64_t> fromHexLe(std::string_view hex);
// A hex number as in "m20000000,4" (big-endian digits, at most 16 of them).
std::optional<std::uint64_t> parseHexNumber(std::string_view text);

}  // namespace emu::debug
