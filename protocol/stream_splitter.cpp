// The byte-at-a-time state machine behind StreamSplitter; see the header for the rules.
#include "protocol/stream_splitter.h"

#include <algorithm>

#include "protocol/link.h"
#include "protocol/report.h"

namespace protocol {
namespace {

bool isDigit(std::uint8_t b) {
    return b >= '0' && b <= '9';
}

bool inLineAlphabet(std::uint8_t b) {
    return isDigit(b) || b == ';' || b == '.' || b == '\r' || b == '\n';
}

}  // namespace

void StreamSplitter::sent(std::uint8_t byte, Stamp at) {
    if (isAnswerDigit(byte)) {
        owedDigits_.push_back({byte, at});
    } else if (byte == kArm) {
        owedEchoes_.push_back(at);
    }
}

void StreamSplitter::forgetSentBefore(Stamp before) {
    while (!owedDigits_.empty() && owedDigits_.front().at < before) {
        owedDigits_.pop_front();
    }
    while (!owedEchoes_.empty() && owedEchoes_.front() < before) {
        owedEchoes_.pop_front();
    }
}

void StreamSplitter::forgetOwed() {
    owedDigits_.clear();
    owedEchoes_.clear();
}

void StreamSplitter::received(std::uint8_t b, Stamp at, std::vector<Event>& out) {
    switch (state_) {
        case State::Between:
            between(b, at, out);
            return;
        case State::Held:
            if (b == ';') {
                line_.push_back(';');
                digits_ = 0;
                state_ = State::Integer;
                return;
            }
            if (damagedLines_ && owed(static_cast<std::uint8_t>(line_.front())) &&
                !isAnswerDigit(b)) {
                // A line for an answer sent, its ";" hit or lost: the
                // instrument sends nothing after a ping before its answer, so
                // the digit was no ping. The byte is the line's, whatever it is.
                line_.push_back(static_cast<char>(b));
                state_ = State::Skip;
                if (b == '\n') {
                    breakLine(at, out);
                }
                return;
            }
            // The digit was a ping of that value after all.
            state_ = State::Between;
            ping(static_cast<std::uint8_t>(line_.front()), lineAt_, out);
            between(b, at, out);
            return;
        case State::Skip:
            if (!inLineAlphabet(b) || line_.size() >= kLongestLine) {
                breakLine(at, out);
                between(b, at, out);
                return;
            }
            line_.push_back(static_cast<char>(b));
            if (b == '\n') {
                breakLine(at, out);
            }
            return;
        default:
            break;
    }
    if (advance(b)) {
        line_.push_back(static_cast<char>(b));
        if (state_ == State::Between) {
            finishLine(at, out);
        }
        return;
    }
    if (b == nextPing_ || !inLineAlphabet(b)) {
        breakLine(at, out);
        between(b, at, out);
        return;
    }
    line_.push_back(static_cast<char>(b));
    state_ = State::Skip;
    if (b == '\n') {
        breakLine(at, out);
    }
}

void StreamSplitter::receivedBroken(std::uint8_t b, Stamp at, std::vector<Event>& out) {
    flush(out);
    Event e;
    e.kind = Event::Kind::Stray;
    e.value = b;
    e.at = e.end = at;
    out.push_back(std::move(e));
}

void StreamSplitter::flush(std::vector<Event>& out) {
    if (state_ == State::Held) {
        state_ = State::Between;
        ping(static_cast<std::uint8_t>(line_.front()), lineAt_, out);
    } else if (state_ != State::Between) {
        breakLine(lineAt_, out);
    }
}

void StreamSplitter::between(std::uint8_t b, Stamp at, std::vector<Event>& out) {
    if (isAnswerDigit(b) && (answerOwed() || b == lastLineDigit_)) {
        state_ = State::Held;
        line_.assign(1, static_cast<char>(b));
        lineAt_ = at;
        return;
    }
    if (damagedLines_ && b == ';' && answerOwed() && nextPing_ && b != *nextPing_) {
        // A line whose digit was hit or lost: the rest of it, up to LF.
        state_ = State::Skip;
        line_.assign(1, static_cast<char>(b));
        lineAt_ = at;
        return;
    }
    if (b == kArm && echoOwed()) {
        owedEchoes_.pop_front();
        nextPing_.reset();  // whatever came before was not the instrument's pinging
        Event e;
        e.kind = Event::Kind::Echo;
        e.value = b;
        e.at = e.end = at;
        out.push_back(std::move(e));
        return;
    }
    ping(b, at, out);
}

void StreamSplitter::ping(std::uint8_t b, Stamp at, std::vector<Event>& out) {
    Event e;
    e.kind = Event::Kind::Ping;
    e.value = b;
    e.at = e.end = at;
    e.inOrder = !nextPing_ || *nextPing_ == b;
    if (e.inOrder) {
        nextPing_ = static_cast<std::uint8_t>(b + 1u);
    }
    lastLineDigit_.reset();
    out.push_back(std::move(e));
}

bool StreamSplitter::advance(std::uint8_t b) {
    switch (state_) {
        case State::Integer:
            if (b == '.' && digits_ > 0) {
                digits_ = 0;
                state_ = State::Fraction;
                return true;
            }
            // No leading zero: "0" stands alone.
            if (!isDigit(b) || digits_ == 5 || (digits_ == 1 && line_.back() == '0')) {
                return false;
            }
            ++digits_;
            return true;
        case State::Fraction:
            if (digits_ == 10) {
                if (b != '\r') {
                    return false;
                }
                state_ = State::Lf;
                return true;
            }
            if (!isDigit(b)) {
                return false;
            }
            ++digits_;
            return true;
        case State::Lf:
            if (b != '\n') {
                return false;
            }
            state_ = State::Between;
            return true;
        default:
            return false;
    }
}

bool StreamSplitter::owed(std::uint8_t digit) const {
    return std::any_of(owedDigits_.begin(), owedDigits_.end(),
                       [digit](const Owed& o) { return o.byte == digit; });
}

void StreamSplitter::settle(std::uint8_t digit) {
    const auto owed = std::find_if(owedDigits_.begin(), owedDigits_.end(),
                                   [digit](const Owed& o) { return o.byte == digit; });
    if (owed != owedDigits_.end()) {
        owedDigits_.erase(owedDigits_.begin(), owed + 1);
    } else if (!owedDigits_.empty()) {
        owedDigits_.pop_front();
    }
    lastLineDigit_ = digit;
}

void StreamSplitter::finishLine(Stamp at, std::vector<Event>& out) {
    Event e;
    e.kind = Event::Kind::Report;
    e.value = static_cast<std::uint8_t>(line_.front());
    e.text = line_.substr(0, line_.size() - 2);  // without CR LF
    e.seconds = parseSeconds(e.secondsText()).value_or(0);
    e.at = lineAt_;
    e.end = at;
    if (owed(e.value)) {
        e.answers = Event::Answers::Owed;
    } else if (answerOwed()) {
        e.answers = Event::Answers::Other;
    } else if (e.value == lastLineDigit_) {
        e.answers = Event::Answers::Repeat;
    } else {
        e.answers = Event::Answers::Nothing;
    }
    settle(e.value);
    line_.clear();
    out.push_back(std::move(e));
}

void StreamSplitter::breakLine(Stamp at, std::vector<Event>& out) {
    Event e;
    e.kind = Event::Kind::Malformed;
    e.value = static_cast<std::uint8_t>(line_.front());
    e.text = line_;
    e.at = lineAt_;
    e.end = at;
    settle(e.value);
    line_.clear();
    state_ = State::Between;
    out.push_back(std::move(e));
}

}  // namespace protocol
