// Loads the image under test onto a fresh board and records the far end's view.
#include "instrument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>

namespace scenario {

bool wellFormed(const std::string& line) {
    static const std::regex form("[1-8];[0-9]+\\.[0-9]{10}");
    return std::regex_match(line, form);
}

std::string imagePath() {
    return LINKPING_ELF;
}

std::vector<std::string> paddedImagePaths() {
    std::vector<std::string> paths;
    std::string list = LINKPING_PADDED_ELFS;
    for (std::size_t start = 0; start < list.size();) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        paths.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

Instrument::Instrument(Options options)
    : board(emu::Board::Options{
          options.idleSkip, true,
          // Limits are faults; any other warning is a failure of the test too.
          [](const std::string& warning) { ADD_FAILURE() << "warning: " << warning; },
          options.silicon}) {
    std::string error;
    const std::string path = options.image.empty() ? imagePath() : options.image;
    const auto image = emu::ElfImage::load(path, error);
    if (!image || !board.load(*image, error)) {
        ADD_FAILURE() << "cannot load " << path << ": " << error;
        return;
    }
    stream.attach(board.farEnd());
    emu::Responder::Options ro;
    ro.silent = options.silent;
    ro.turnaround = options.turnaround;
    ro.jitter = options.jitter;
    ro.seed = options.seed;
    responder = std::make_unique<emu::Responder>(board.clock(), board.farEnd(), stream, ro);
    board.farEnd().addReceiveListener([this](const emu::FarEndPort::Received& r) {
        received.push_back(r.byte);
        receivedAt.push_back(r.time);
    });
    stream.onPing([this](std::uint8_t v, Picos) { pings.push_back(v); });
    stream.onEcho([this](Picos t) { echoes.push_back(t); });
    stream.onReport([this](const emu::ReportLine& line) { reports.push_back(line); });
    stream.onGarbage([this](std::uint8_t b, Picos) { garbage.push_back(b); });
}

void Instrument::sendAt(Picos t, const std::string& bytes) {
    // The far end's clock is not the board's: its start bit begins at t itself,
    // not at the board cycle the event runs in.
    board.clock().at(t, [this, bytes, t] { board.farEnd().send(bytes, t); });
}

void Instrument::pressAt(Picos t) {
    board.clock().at(t, [this] { board.button().press(); });
}

void Instrument::releaseAt(Picos t) {
    board.clock().at(t, [this] { board.button().release(); });
}

void Instrument::runUntilReports(std::size_t count, Picos limit) {
    board.runUntil(limit, [&] { return reports.size() >= count; });
    ASSERT_FALSE(board.fault()) << board.fault()->message;
}

}  // namespace scenario
