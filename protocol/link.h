// Facts of the instrument's serial link: the line, the command bytes, the
// answer digit a ping calls for, and the length of one timer tick.
#pragma once

#include <cstddef>
#include <cstdint>

namespace protocol {

constexpr unsigned kBitRate = 24'000;       // 8 data bits, no parity, one stop bit
constexpr unsigned kBitsPerCharacter = 10;  // start, eight data, stop
constexpr std::uint8_t kArm = 'B';          // echoed; lights the LED and arms the button
constexpr std::uint8_t kDisarm = 'S';       // no reply; no burst starts after the current one
constexpr unsigned kBurstLength = 8;

// One count of the instrument's timer (256 cycles of its 30 MHz clock), as the
// instrument converts it to seconds.
constexpr double kTickSeconds = 8.53333e-6;

// Longest report line: digit, ";", five integer digits, ".", ten decimals, CR LF.
constexpr std::size_t kLongestLine = 20;

constexpr double characterSeconds(std::size_t characters) {
    return static_cast<double>(characters * kBitsPerCharacter) / kBitRate;
}

constexpr bool isAnswerDigit(std::uint8_t b) {
    return b >= '1' && b <= '8';
}

// The digit answering ping value v: "1" to "8" in turn, ((v - 1) mod 8) + 1.
// 256 is a multiple of 8, so the wrap from 255 to 0 keeps the rhythm.
constexpr std::uint8_t answerFor(std::uint8_t ping) {
    return static_cast<std::uint8_t>('1' + static_cast<std::uint8_t>(ping - 1u) % 8u);
}

// Bursts start after a multiple of eight, so their last ping is one.
constexpr bool endsBurst(std::uint8_t ping) {
    return ping % kBurstLength == 0;
}

}  // namespace protocol
