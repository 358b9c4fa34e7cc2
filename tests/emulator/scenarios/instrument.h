// The instrument on the emulated board, as a test sees it from the far end:
// the real image loaded, the built-in responder (or a silent line), and every
// byte, ping, echo and report line the far end received.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "far_end/responder.h"
#include "far_end/script.h"

namespace scenario {

using emu::Picos;
constexpr Picos kUs = emu::kPicosPerSecond / 1'000'000;
constexpr Picos kMs = emu::kPicosPerSecond / 1'000;

struct Options {
    bool silent = false;
    Picos turnaround = 250 * kUs;
    Picos jitter = 0;  // uniform extra delay per answer, seeded
    std::uint64_t seed = 1;
    bool idleSkip = true;
    std::string image = {};  // empty: the image under test
    emu::Silicon silicon = {};
};

class Instrument {
  public:
    explicit Instrument(Options options = {});

    emu::Board board;
    emu::InstrumentStream stream;
    std::unique_ptr<emu::Responder> responder;

    std::vector<std::uint8_t> received;  // every byte the far end received, in order
    std::vector<Picos> receivedAt;
    std::vector<std::uint8_t> pings;
    std::vector<Picos> echoes;
    std::vector<emu::ReportLine> reports;
    std::vector<std::uint8_t> garbage;

    // Far-end actions at device time t (now if t has passed).
    void sendAt(Picos t, const std::string& bytes);
    void pressAt(Picos t);
    void releaseAt(Picos t);
    void arm() { sendAt(1 * kMs, "B"); }
    void armAndPress() {
        arm();
        pressAt(2 * kMs);
    }

    // Runs until `count` report lines have arrived (or device time `limit`).
    void runUntilReports(std::size_t count, Picos limit = 10'000 * kMs);
    void runFor(Picos d) { board.runFor(d); }
    std::string lastReportText() const { return reports.empty() ? "" : reports.back().text; }
};

// A report line without its CR LF has the form digit, ';', seconds with ten
// decimals.
bool wellFormed(const std::string& line);

// Path of the image under test.
std::string imagePath();
// The same image in other code layouts (a few nops more at a few points).
std::vector<std::string> paddedImagePaths();

}  // namespace scenario
