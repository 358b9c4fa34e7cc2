// Runs the board against the built-in responder and prints what the far end
// received: report lines (or raw bytes, or a transcript) and a summary.
#include "responder_run.h"

#include <fmt/core.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "far_end/default_host.h"
#include "far_end/responder.h"
#include "protocol/duration.h"
#include "protocol/reading_counts.h"
#include "protocol/report.h"
#include "run_common.h"
#include "trace.h"

namespace emu {
namespace {

using run::fail;
using run::kDeviceTimeEnd;
using run::seconds;

std::optional<int> responderOptions(const cli::Options& o, Responder::Options& ro) {
    ro.silent = o.farEnd == "silent";
    ro.seed = o.seed;
    try {
        ro.turnaround = protocol::parseDurationIn("--turnaround", o.turnaround, 0, kDeviceTimeEnd);
        ro.jitter = protocol::parseDurationIn("--jitter", o.jitter, 0, kDeviceTimeEnd);
    } catch (const protocol::DurationError& e) {
        return fail(e.what(), 2);
    }
    return std::nullopt;
}

// Min, mean, max and spread of the reported times.
void printSummary(const protocol::ReadingCounts& readings) {
    const protocol::Summary s = readings.moments();
    if (s.count == 0) {
        std::printf("no report lines\n");
    } else {
        std::printf("%zu report lines: min %.10f s, mean %.10f s, max %.10f s, std dev %.10f s\n",
                    s.count, s.min, s.mean, s.max, s.stddev);
    }
}

// What the responder saw of the link's faults.
void printTally(const Responder& responder, Picos now) {
    const auto t = responder.tally(now);
    std::printf(
        "far end: %llu reported, %llu mismatched, %llu lost, %llu unexpected; %llu answers "
        "sent again, %llu for unseen pings, %llu stray bytes not answered; longest stall "
        "%.6f s\n",
        static_cast<unsigned long long>(t.reported), static_cast<unsigned long long>(t.mismatched),
        static_cast<unsigned long long>(t.lost), static_cast<unsigned long long>(t.unexpected),
        static_cast<unsigned long long>(t.resent), static_cast<unsigned long long>(t.unseen),
        static_cast<unsigned long long>(t.ignored), secondsFromPicos(t.longestStall));
    if (t.armsResent > 0) {
        std::printf("far end: \"B\" sent again %llu time%s for want of its echo\n",
                    static_cast<unsigned long long>(t.armsResent), t.armsResent == 1 ? "" : "s");
    }
}

// What ends a run with a report count short of it: the far end has given up
// (empty when it has not).
std::string givenUp(const Responder& responder, const std::optional<DefaultHost>& host, Picos now) {
    if (responder.tally(now).armGivenUp) {
        return fmt::format("\"B\" went {} times and brought no echo", Responder::kArmTries);
    }
    if (host && host->gaveUp()) {
        return fmt::format("{} arms in a row brought no report line", DefaultHost::kFruitlessArms);
    }
    return {};
}

// Why the run ended, on standard error, when it ended short of what was asked.
void sayEnding(Cpu::Stop end, Picos now, std::size_t seen, unsigned wanted, bool limited,
               const StopSignals& stop, const std::string& gaveUp) {
    if (wanted > 0 && seen < wanted && (end == Cpu::Stop::Quiet || !gaveUp.empty())) {
        std::fprintf(stderr, "linkping-emu: run ended at %s s after %zu of %u report lines: %s\n",
                     seconds(now).c_str(), seen, wanted,
                     gaveUp.empty() ? "the instrument waits and nothing is left that could wake it"
                                    : gaveUp.c_str());
    }
    if (end == Cpu::Stop::Deadline && !limited) {
        std::fprintf(stderr,
                     "linkping-emu: device time reached its end (%s) after %zu report lines\n",
                     protocol::formatDuration(kDeviceTimeEnd).c_str(), seen);
    }
    if (stop.requested()) {
        run::sayStopped(stop);
    }
}

}  // namespace

int runWithResponder(Board& board, const cli::Options& o, std::optional<Picos> limit,
                     bool defaultScript, LinkFaults& faults, const StopSignals& stop) {
    Responder::Options ro;
    if (const auto status = responderOptions(o, ro)) {
        return *status;
    }
    InstrumentStream stream;
    stream.attach(board.farEnd());
    Responder responder(board.clock(), board.farEnd(), stream, ro);

    const unsigned wanted = o.reports.value_or(limit ? 0u : 24u);
    // The default run disarms during the last burst, so that it ends with it, and arms
    // again while lines are missing.
    std::optional<DefaultHost> host;
    if (defaultScript && !ro.silent) {
        host.emplace(board.clock(), board.farEnd(), board.button(), stream, responder,
                     ro.retryAfter, wanted);
    }
    // A count per distinct reading, not every reading: runs may last hundreds of hours.
    protocol::ReadingCounts readings;
    const bool text = !o.raw && !o.transcript;
    stream.onReport([&](const ReportLine& line) {
        if (text) {
            std::printf("%14s  %s\n", seconds(line.end).c_str(), line.text.c_str());
        }
        readings.add(std::string_view(line.text).substr(2));
    });
    if (text) {
        stream.onGarbage([](std::uint8_t byte, Picos t) {
            std::printf("%14s  garbage byte 0x%02X\n", seconds(t).c_str(), byte);
        });
    }
    if (o.raw) {
        board.farEnd().addReceiveListener(
            [](const FarEndPort::Received& r) { std::fputc(r.byte, stdout); });
    }
    std::unique_ptr<Transcript> transcript;
    if (o.transcript) {
        transcript = std::make_unique<Transcript>(std::cout);
        transcript->attach(board.farEnd(), board.gpio());
        transcribe(faults, board.uart(), *transcript);
    }

    const Picos deadline = limit.value_or(kDeviceTimeEnd);
    // A run for a report count ends when the far end gives up; one for a time goes on.
    const auto end = board.runUntil(deadline, [&] {
        return stop.requested() ||
               (wanted > 0 && (readings.count() >= wanted ||
                               (!limit && !givenUp(responder, host, board.clock().now()).empty())));
    });
    std::cout.flush();
    std::fflush(stdout);
    if (end == Cpu::Stop::Fault) {
        return fail("fault at " + seconds(board.fault()->time) + " s: " + board.fault()->message,
                    1);
    }
    if (!o.raw) {
        printSummary(readings);
    }
    if (faults.active()) {
        printTally(responder, board.clock().now());
    }
    sayEnding(end, board.clock().now(), readings.count(), wanted, limit.has_value(), stop,
              givenUp(responder, host, board.clock().now()));
    return 0;
}

}  // namespace emu
