// The byte-at-a-time state machine behind StreamParser; see the header for the rule.
#include "stream_parser.h"

#include <cstdlib>

#include "protocol/link.h"
#include "protocol/report.h"

namespace linkping {
namespace {

// Longest line the instrument can print: "8;36650.3750000000\r\n".
constexpr std::size_t kMaxLine = 20;

bool isDigit(std::uint8_t b) {
    return b >= '0' && b <= '9';
}
bool isAnswerDigit(std::uint8_t b) {
    return b >= '1' && b <= '8';
}
bool inReportAlphabet(std::uint8_t b) {
    return isDigit(b) || b == ';' || b == '.' || b == '\r' || b == '\n';
}

}  // namespace

void StreamParser::feed(std::span<const std::uint8_t> bytes, std::vector<StreamEvent>& out) {
    for (std::uint8_t b : bytes) {
        take(b, out);
    }
}

void StreamParser::take(std::uint8_t b, std::vector<StreamEvent>& out) {
    if (line_ == LineState::Skip) {
        if (!inReportAlphabet(b) || text_.size() >= kMaxLine) {
            breakLine(out);
            takeOutsideLine(b, out);
            return;
        }
        text_.push_back(static_cast<char>(b));
        if (b == '\n') {
            breakLine(out);
        }
        return;
    }
    if (line_ == LineState::Start) {
        if (due_ && isAnswerDigit(b)) {
            text_.assign(1, static_cast<char>(b));
            line_ = LineState::Semicolon;
            return;
        }
        takeOutsideLine(b, out);
        return;
    }
    if (!advanceLine(b)) {
        // The byte does not fit. A cut-off line is followed by the next ping,
        // which is taken afresh; a corrupted one by the rest of its bytes.
        if (b == nextPing_ || !inReportAlphabet(b)) {
            breakLine(out);
            takeOutsideLine(b, out);
        } else {
            text_.push_back(static_cast<char>(b));
            line_ = LineState::Skip;
            if (b == '\n') {
                breakLine(out);
            }
        }
        return;
    }
    text_.push_back(static_cast<char>(b));
    if (line_ == LineState::Start) {
        finishLine(out);
    }
}

void StreamParser::takeOutsideLine(std::uint8_t b, std::vector<StreamEvent>& out) {
    if (awaitingEcho_) {
        if (b == 'B') {
            awaitingEcho_ = false;
            out.push_back({StreamEvent::Kind::Echo, b, {}, 0});
        } else {
            out.push_back({StreamEvent::Kind::StrayByte, b, {}, 0});
        }
        return;
    }
    if (due_ || (nextPing_ && b != *nextPing_)) {
        out.push_back({StreamEvent::Kind::StrayByte, b, {}, 0});
        return;
    }
    nextPing_ = static_cast<std::uint8_t>(b + 1u);
    out.push_back({StreamEvent::Kind::Ping, b, {}, 0});
}

bool StreamParser::advanceLine(std::uint8_t b) {
    switch (line_) {
        case LineState::Semicolon:
            if (b != ';')
                return false;
            line_ = LineState::IntFirst;
            return true;
        case LineState::IntFirst:
            if (!isDigit(b))
                return false;
            digits_ = 1;
            line_ = b == '0' ? LineState::Dot : LineState::IntMore;
            return true;
        case LineState::IntMore:
            if (b == '.') {
                digits_ = 0;
                line_ = LineState::Fraction;
                return true;
            }
            if (!isDigit(b) || digits_ == 5)
                return false;
            ++digits_;
            return true;
        case LineState::Dot:
            if (b != '.')
                return false;
            digits_ = 0;
            line_ = LineState::Fraction;
            return true;
        case LineState::Fraction:
            if (!isDigit(b))
                return false;
            if (++digits_ == 10)
                line_ = LineState::Cr;
            return true;
        case LineState::Cr:
            if (b != '\r')
                return false;
            line_ = LineState::Lf;
            return true;
        case LineState::Lf:
            if (b != '\n')
                return false;
            line_ = LineState::Start;
            return true;
        case LineState::Start:
        case LineState::Skip:
            break;
    }
    return false;
}

void StreamParser::finishLine(std::vector<StreamEvent>& out) {
    const auto digit = static_cast<std::uint8_t>(text_.front());
    StreamEvent e{due_ == digit ? StreamEvent::Kind::Report : StreamEvent::Kind::UnexpectedReport,
                  digit, text_.substr(2, text_.size() - 4), 0};
    e.seconds = std::strtod(e.text.c_str(), nullptr);
    due_.reset();
    text_.clear();
    out.push_back(std::move(e));
}

void StreamParser::breakLine(std::vector<StreamEvent>& out) {
    out.push_back({StreamEvent::Kind::MalformedLine, 0, text_, 0});
    text_.clear();
    line_ = LineState::Start;
    due_.reset();
}

}  // namespace linkping
