// Splits the bytes the instrument sends into the "B" echo, pings, report lines
// and what fits none of them, however the bytes are cut into reads.
//
// The instrument sends a report line only for an answer digit it received and
// an echo only for a "B", so the split rests on what the far end has sent and
// not yet had a reply to (owed). Between lines a byte is:
//  - possibly the start of a report line if it is an answer digit and an answer
//    is owed (or it repeats the digit of the line just ended: a doubled answer
//    makes the instrument report twice). It is held until the next byte: ";"
//    confirms the line (nothing comes between a line's bytes); anything else
//    makes it a ping after all;
//  - the echo if it is "B" and an echo is owed;
//  - otherwise a ping. Pings rise by one, wrapping from 255 to 0; a ping that
//    does not follow the last one is flagged, and the count starts afresh
//    after the echo and after forgetPingOrder().
// With damaged lines taken (for a far end whose owed answers are exact: one
// that forgets them whenever it gives up on one), a held digit that an answer
// is owed for and that is followed by neither ";" nor another digit is a line
// whose ";" was hit (the instrument sends nothing after a ping before its
// answer), and a ";" between lines while an answer is owed and another ping
// is next opens a line whose digit was hit: both are malformed lines.
// A line is digit, ";", the integer seconds (1 to 5 digits, no leading zero),
// ".", exactly ten digits, CR LF. A byte that breaks the form ends the line as
// malformed. If that byte is the next ping or cannot occur in a line at all,
// the line was cut short and the byte is taken afresh; otherwise the line was
// corrupted and the rest of it, up to LF, belongs to the malformed line.
// A finished or malformed line settles the owed answer it carries the digit of
// (and every one owed before it), or else the oldest one owed.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

class StreamSplitter {
  public:
    // The caller's time of a byte, in any unit, never decreasing.
    using Stamp = std::uint64_t;

    struct Event {
        enum class Kind {
            Echo,
            Ping,       // value: the ping; inOrder: it follows the last one
            Report,     // value: the digit; text: "4;0.0009386662"; answers: see below
            Malformed,  // text: what was received of the line
            Stray,      // value: a byte received with a framing error
        };
        // What a report line answers.
        enum class Answers {
            Owed,     // a digit that was owed a line
            Other,    // nothing of its digit was owed, but another answer was
            Repeat,   // nothing was owed and it repeats the line just ended
            Nothing,  // nothing was owed at all
        };
        Kind kind = Kind::Ping;
        std::uint8_t value = 0;
        std::string text;
        double seconds = 0;  // Report
        Stamp at = 0;        // first byte
        Stamp end = 0;       // last byte
        bool inOrder = true;
        Answers answers = Answers::Nothing;

        std::string_view secondsText() const { return std::string_view(text).substr(2); }
    };

    // Takes lines whose ";" or digit was hit as malformed lines (see above).
    void takeDamagedLines() { damagedLines_ = true; }
    // A byte the far end sent: an answer digit is owed a line, "B" an echo.
    void sent(std::uint8_t byte, Stamp at);
    // A byte from the instrument; adds what it completes to `out`.
    void received(std::uint8_t byte, Stamp at, std::vector<Event>& out);
    // A byte the receiver could not frame: never part of a line.
    void receivedBroken(std::uint8_t byte, Stamp at, std::vector<Event>& out);
    // Ends what is pending (a held digit, a line under way) as if the stream
    // had stopped for good: a held digit becomes a ping, a line a malformed one.
    void flush(std::vector<Event>& out);

    // Replies owed for bytes sent before `before` will not come any more.
    void forgetSentBefore(Stamp before);
    void forgetOwed();
    // A ping may have been missed: the next one is in order whatever its value.
    void forgetPingOrder() { nextPing_.reset(); }

    bool answerOwed() const { return !owedDigits_.empty(); }
    bool echoOwed() const { return !owedEchoes_.empty(); }
    // A held digit or a line under way.
    bool midLine() const { return state_ != State::Between; }
    std::optional<std::uint8_t> nextPing() const { return nextPing_; }

  private:
    enum class State { Between, Held, Integer, Fraction, Lf, Skip };
    struct Owed {
        std::uint8_t byte;
        Stamp at;
    };

    void between(std::uint8_t b, Stamp at, std::vector<Event>& out);
    // Advances the line by one byte; false when b does not fit its form.
    bool advance(std::uint8_t b);
    void ping(std::uint8_t b, Stamp at, std::vector<Event>& out);
    void settle(std::uint8_t digit);
    bool owed(std::uint8_t digit) const;
    void finishLine(Stamp at, std::vector<Event>& out);
    void breakLine(Stamp at, std::vector<Event>& out);

    State state_ = State::Between;
    std::string line_;
    Stamp lineAt_ = 0;
    unsigned digits_ = 0;
    std::deque<Owed> owedDigits_;
    std::deque<Stamp> owedEchoes_;
    std::optional<std::uint8_t> lastLineDigit_;  // until the next ping
    std::optional<std::uint8_t> nextPing_;
    bool damagedLines_ = false;
};

}  // namespace protocol
