// linkping-emu: runs a linkping firmware image on the emulated board, with a
// far end (the built-in responder, a silent line, or a pseudo-terminal) and a
// timed host script, and shows what the far end received.
//
// Exit status: 0 when the run ended as asked, 1 when the firmware faulted,
// 2 for bad options or an image that cannot be loaded.
#include <fmt/core.h>
#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board.h"
#include "debug/gdb_server.h"
#include "elf_image.h"
#include "far_end/pty_bridge.h"
#include "far_end/responder.h"
#include "far_end/script.h"
#include "fault_options.h"
#include "protocol/duration.h"
#include "protocol/report.h"
#include "protocol/statistics.h"
#include "pty_run.h"
#include "stop_signals.h"
#include "trace.h"

namespace {

using emu::Picos;

constexpr Picos kMilli = emu::kPicosPerSecond / 1'000;
constexpr unsigned kBurst = 8;
// Device time ends here: every run stops at this time at the latest, and no
// delay may be longer, so that no sum of times overflows the clock.
constexpr Picos kDeviceTimeEnd = 500ull * 3600 * emu::kPicosPerSecond;

struct Options {
    std::string image;
    std::string turnaround = "250us";
    std::string jitter = "0";
    std::uint64_t seed = 1;
    std::string farEnd = "responder";
    std::vector<std::pair<std::string, std::string>> at;
    bool raw = false;
    bool transcript = false;
    std::string vcd;
    std::optional<unsigned> reports;
    std::string forDuration;
    bool pty = false;
    std::string linkPath;
    bool pressWhenArmed = false;
    bool noIdleSkip = false;
    std::vector<std::string> silicon;
    bool allowLimits = false;
    bool stats = false;
    std::string accessLog;
    std::optional<unsigned> gdbPort;
    bool gdbWait = false;
};

int fail(const std::string& message, int status) {
    std::fprintf(stderr, "linkping-emu: %s\n", message.c_str());
    return status;
}

std::string seconds(Picos t) {
    return fmt::format("{:.9f}", emu::secondsFromPicos(t));
}

// One line of figures for the benchmark: device time, what the core executed
// and what it cost, and the process's peak memory.
void printStats(emu::Board& board) {
    const emu::Cpu::Stats& s = board.cpu().stats();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr,
                 "linkping-emu: stats: device_s=%.6f instructions=%llu skipped_cycles=%llu "
                 "block_hooks=%llu starts=%llu cuts=%llu translations=%llu "
                 "events_ahead=%llu peak_kib=%ld\n",
                 emu::secondsFromPicos(board.clock().now()),
                 static_cast<unsigned long long>(board.cpu().instructions()),
                 static_cast<unsigned long long>(board.cpu().skippedCycles()),
                 static_cast<unsigned long long>(s.blockHooks),
                 static_cast<unsigned long long>(s.starts), static_cast<unsigned long long>(s.cuts),
                 static_cast<unsigned long long>(s.translations),
                 static_cast<unsigned long long>(s.eventsAhead), usage.ru_maxrss);
}

// The access trace of a run, one line each, in device-time order within each
// kind: "A cycle picoseconds R|W address size value" for a peripheral access,
// "S picoseconds byte" for a byte the far end finished sending (end of its stop bit).
class AccessLog {
  public:
    explicit AccessLog(emu::Board& board) : board_(board) {
        board.recordAccesses(true);
        board.farEnd().addSentListener(
            [this](std::uint8_t byte, Picos t) { sent_.emplace_back(t, byte); });
    }
    bool write(const std::string& path) const {
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (f == nullptr) {
            return false;
        }
        for (const auto& a : board_.accesses()) {
            std::fprintf(f, "A %llu %llu %c %08X %u %X\n", static_cast<unsigned long long>(a.cycle),
                         static_cast<unsigned long long>(a.time), a.write ? 'W' : 'R', a.address,
                         a.size, a.value);
        }
        for (const auto& [t, byte] : sent_) {
            std::fprintf(f, "S %llu %02X\n", static_cast<unsigned long long>(t), byte);
        }
        return std::fclose(f) == 0;
    }

  private:
    emu::Board& board_;
    std::vector<std::pair<Picos, std::uint8_t>> sent_;
};

// Presses the button now and lets it go after a human-length press.
void pressBriefly(emu::Board& board) {
    board.button().press();
    board.clock().after(100 * kMilli, [&board] { board.button().release(); });
}

// Why a run that ended on a signal (or a debugger's kill) ended, for standard error.
void sayStopped(const emu::StopSignals& stop) {
    if (stop.signal() > 0) {
        std::fprintf(stderr, "linkping-emu: %s: run ended\n", strsignal(stop.signal()));
    } else {
        std::fprintf(stderr, "linkping-emu: run ended\n");
    }
}

int runOnPty(emu::Board& board, const Options& o, std::optional<Picos> limit,
             const emu::StopSignals& stop) {
    std::unique_ptr<emu::PtyBridge> bridge;
    try {
        bridge = std::make_unique<emu::PtyBridge>(board.clock(), board.farEnd(), o.linkPath);
    } catch (const std::exception& e) {
        return fail(e.what(), 2);
    }
    std::fprintf(stderr, "linkping-emu: far end on %s%s; type p and Enter to press the button\n",
                 bridge->slavePath().c_str(),
                 o.linkPath.empty() ? "" : (" (" + o.linkPath + ")").c_str());
    emu::PtyRunOptions ro;
    ro.limit = limit.value_or(kDeviceTimeEnd);
    // Unattended (--press-when-armed, input not a terminal) nothing is read.
    ro.watchInput = isatty(STDIN_FILENO) != 0 || !o.pressWhenArmed;
    ro.press = [&board] {
        pressBriefly(board);
        std::fprintf(stderr, "linkping-emu: button pressed at %s s\n",
                     seconds(board.clock().now()).c_str());
    };
    switch (emu::runOnPty(board, *bridge, stop, ro)) {
        case emu::PtyRunEnd::Fault:
            return fail(
                "fault at " + seconds(board.fault()->time) + " s: " + board.fault()->message, 1);
        case emu::PtyRunEnd::InputClosed:
            std::fprintf(stderr, "linkping-emu: end of standard input: run ended\n");
            break;
        case emu::PtyRunEnd::Signal:
            sayStopped(stop);
            break;
        case emu::PtyRunEnd::Limit:
            if (!limit) {
                std::fprintf(stderr, "linkping-emu: device time reached its end (%s): run ended\n",
                             protocol::formatDuration(kDeviceTimeEnd).c_str());
            }
            break;
    }
    return 0;
}

int runWithResponder(emu::Board& board, const Options& o, std::optional<Picos> limit,
                     bool defaultScript, emu::LinkFaults& faults, const emu::StopSignals& stop) {
    emu::Responder::Options ro;
    ro.silent = o.farEnd == "silent";
    ro.seed = o.seed;
    try {
        ro.turnaround = protocol::parseDurationIn("--turnaround", o.turnaround, 0, kDeviceTimeEnd);
        ro.jitter = protocol::parseDurationIn("--jitter", o.jitter, 0, kDeviceTimeEnd);
    } catch (const protocol::DurationError& e) {
        return fail(e.what(), 2);
    }
    emu::InstrumentStream stream;
    stream.attach(board.farEnd());
    emu::Responder responder(board.clock(), board.farEnd(), stream, ro);

    const unsigned wanted = o.reports.value_or(limit ? 0u : 24u);
    std::vector<double> times;
    bool disarmSent = false;
    const bool text = !o.raw && !o.transcript;
    stream.onReport([&](const emu::ReportLine& line) {
        if (text) {
            std::printf("%14s  %s\n", seconds(line.end).c_str(), line.text.c_str());
        }
        if (auto s = protocol::parseSeconds(std::string_view(line.text).substr(2))) {
            times.push_back(*s);
        }
        // The default run disarms during the last burst, so that it ends with it.
        if (defaultScript && wanted > 0 && !disarmSent &&
            times.size() >= (wanted - 1) / kBurst * kBurst + 1) {
            board.farEnd().send('S');
            disarmSent = true;
        }
    });
    if (text) {
        stream.onGarbage([](std::uint8_t byte, Picos t) {
            std::printf("%14s  garbage byte 0x%02X\n", seconds(t).c_str(), byte);
        });
    }
    if (o.raw) {
        board.farEnd().addReceiveListener(
            [](const emu::FarEndPort::Received& r) { std::fputc(r.byte, stdout); });
    }
    std::unique_ptr<emu::Transcript> transcript;
    if (o.transcript) {
        transcript = std::make_unique<emu::Transcript>(std::cout);
        transcript->attach(board.farEnd(), board.gpio());
        emu::transcribe(faults, board.uart(), *transcript);
    }

    const Picos deadline = limit.value_or(kDeviceTimeEnd);
    const auto end = board.runUntil(
        deadline, [&] { return stop.requested() || (wanted > 0 && times.size() >= wanted); });
    std::cout.flush();
    std::fflush(stdout);
    if (end == emu::Cpu::Stop::Fault) {
        return fail("fault at " + seconds(board.fault()->time) + " s: " + board.fault()->message,
                    1);
    }
    if (!o.raw) {
        const protocol::Summary s = protocol::moments(times);
        if (s.count == 0) {
            std::printf("no report lines\n");
        } else {
            std::printf(
                "%zu report lines: min %.10f s, mean %.10f s, max %.10f s, std dev %.10f s\n",
                s.count, s.min, s.mean, s.max, s.stddev);
        }
    }
    if (faults.active()) {
        const auto t = responder.tally(board.clock().now());
        std::printf(
            "far end: %llu reported, %llu mismatched, %llu lost, %llu unexpected; %llu answers "
            "sent again, %llu for unseen pings, %llu stray bytes not answered; longest stall "
            "%.6f s\n",
            static_cast<unsigned long long>(t.reported),
            static_cast<unsigned long long>(t.mismatched), static_cast<unsigned long long>(t.lost),
            static_cast<unsigned long long>(t.unexpected),
            static_cast<unsigned long long>(t.resent), static_cast<unsigned long long>(t.unseen),
            static_cast<unsigned long long>(t.ignored), emu::secondsFromPicos(t.longestStall));
    }
    if (end == emu::Cpu::Stop::Quiet && wanted > 0 && times.size() < wanted) {
        std::fprintf(stderr,
                     "linkping-emu: run ended at %s s after %zu of %u report lines: the "
                     "instrument waits and nothing is left that could wake it\n",
                     seconds(board.clock().now()).c_str(), times.size(), wanted);
    }
    if (end == emu::Cpu::Stop::Deadline && !limit) {
        std::fprintf(stderr,
                     "linkping-emu: device time reached its end (%s) after %zu report lines\n",
                     protocol::formatDuration(kDeviceTimeEnd).c_str(), times.size());
    }
    if (stop.requested()) {
        sayStopped(stop);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    CLI::App app{"Runs a linkping firmware image on the emulated MSP432P401R board.",
                 "linkping-emu"};
    app.add_option("image", o.image, "firmware image (ELF)")->required();
    app.add_option("--turnaround", o.turnaround, "far end's answer delay (default 250us)");
    app.add_option("--jitter", o.jitter, "uniform extra delay, 0 to DUR, per answer");
    app.add_option("--seed", o.seed,
                   "seed of the jitter, of random --silicon values and of the link faults");
    app.add_option("--far-end", o.farEnd, "responder (default) or silent")
        ->check(CLI::IsMember({"responder", "silent"}));
    app.add_option("--at", o.at,
                   "TIME EVENT: at device time TIME, send:TEXT, press, release or bounce:N "
                   "(repeatable; replaces the default script), or a link fault break:DUR or "
                   "unplug:DUR")
        ->type_size(2)
        ->allow_extra_args(false);
    app.add_flag("--raw", o.raw, "write only the bytes the instrument sends, as sent");
    app.add_flag("--transcript", o.transcript,
                 "list every byte in both directions and the LED and button changes");
    app.add_option("--vcd", o.vcd, "write a waveform of TX, RX, LED and button to FILE");
    app.add_option("--reports", o.reports,
                   "end after N report lines (default 24; 0: no bound, with --for or until "
                   "Ctrl-C)");
    app.add_option("--for", o.forDuration,
                   "end at device time DUR; every run ends at 500h of device time at the latest");
    app.add_flag("--pty", o.pty,
                 "far end on a pseudo-terminal, device time paced to the wall clock");
    app.add_option("--link", o.linkPath, "with --pty: a symlink to the pseudo-terminal at PATH");
    app.add_flag("--press-when-armed", o.pressWhenArmed,
                 "press the button whenever the LED lights");
    app.add_flag("--no-idle-skip", o.noIdleSkip, "execute every busy-wait instruction");
    emu::FaultOptions faultOptions;
    emu::addFaultOptions(app, faultOptions);
    app.add_option("--silicon", o.silicon,
                   "KEY=VALUE[,KEY=VALUE...]: the chip's corner where its documentation leaves "
                   "it open (table below; repeatable)");
    app.add_flag("--allow-limits", o.allowLimits,
                 "only warn when the image runs the chip outside its limits");
    app.footer("Silicon corners (--silicon):\n" + emu::siliconTable());
    app.add_option("--access-log", o.accessLog,
                   "write every peripheral access and the far end's sent bytes to FILE (short "
                   "runs: it is kept in memory)");
    app.add_flag("--stats", o.stats,
                 "print the emulator's own figures on standard error at the end");
    app.add_option("--gdb", o.gdbPort,
                   "serve a debugger (GDB remote protocol) on 127.0.0.1:PORT, never on other "
                   "addresses; 0 picks a free port")
        ->check(CLI::Range(0, 65535))
        ->option_text("PORT");
    app.add_flag("--gdb-wait", o.gdbWait,
                 "with --gdb: halt at the reset vector until the debugger continues");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return fail(std::string(e.what()) + " (see --help)", 2);
    }
    if (o.raw && o.transcript) {
        return fail("--raw and --transcript both want standard output", 2);
    }
    if (!o.linkPath.empty()) {
        o.pty = true;
    }
    std::optional<Picos> limit;
    std::vector<emu::ScriptEvent> events;
    emu::FaultPlan faultPlan;
    try {
        faultPlan = emu::faultPlan(faultOptions, o.at, o.seed);
        if (!o.forDuration.empty()) {
            limit = protocol::parseDurationIn("--for", o.forDuration, 0, kDeviceTimeEnd);
        }
        for (const auto& [time, event] : o.at) {
            events.push_back(emu::parseEvent(time, event));
        }
    } catch (const std::runtime_error& e) {  // ScriptError, FaultError, DurationError
        return fail(e.what(), 2);
    }

    std::string error;
    const auto image = emu::ElfImage::load(o.image, error);
    if (!image) {
        return fail(error, 2);
    }
    emu::Board::Options bo;
    bo.idleSkip = !o.noIdleSkip;
    bo.allowLimits = o.allowLimits;
    bo.silicon.seed = o.seed;
    try {
        for (const auto& corner : o.silicon) {
            emu::applySilicon(corner, bo.silicon);
        }
    } catch (const emu::SiliconError& e) {
        return fail(e.what(), 2);
    }
    emu::Board board(bo);
    if (!board.load(*image, error)) {
        return fail(o.image + ": " + error, 2);
    }
    const emu::StopSignals stop;
    // Declared before the faults, so that the faults (whose end may still move
    // a line) go first.
    std::ofstream vcdFile;
    std::unique_ptr<emu::VcdWriter> vcd;
    emu::LinkFaults faults(board.clock(), board.link(), board.farEnd(), faultPlan);
    faults.watchInstrument(board.uart());
    if (o.gdbWait && !o.gdbPort) {
        return fail("--gdb-wait needs --gdb PORT", 2);
    }
    std::unique_ptr<emu::debug::GdbServer> gdb;
    if (o.gdbPort) {
        try {
            gdb = std::make_unique<emu::debug::GdbServer>(
                board, emu::debug::GdbServer::Options{*o.gdbPort, o.gdbWait,
                                                      [&stop] { return stop.requested(); },
                                                      [&stop] { stop.request(); }});
        } catch (const std::exception& e) {
            return fail(e.what(), 2);
        }
    }

    if (!o.vcd.empty()) {
        vcdFile.open(o.vcd, std::ios::binary | std::ios::trunc);
        if (!vcdFile) {
            return fail("cannot write " + o.vcd, 2);
        }
        auto signals = emu::VcdWriter::boardSignals();
        std::vector<bool> initial{board.link().tx.level(), board.link().rx.level(), board.ledOn(),
                                  board.gpio().pinLevel(1, 1)};
        if (faultPlan.any()) {
            signals.insert(signals.end(), {"RX_fault", "TX_fault"});
            initial.insert(initial.end(), {false, false});
        }
        vcd = std::make_unique<emu::VcdWriter>(vcdFile, signals, initial);
        vcd->watchBoard(board.link(), board.gpio());
        if (faultPlan.any()) {
            vcd->watch(faults.marker(emu::Direction::hostToDev), 4);
            vcd->watch(faults.marker(emu::Direction::devToHost), 5);
        }
    }
    if (o.pressWhenArmed) {
        board.gpio().addPinListener([&board](unsigned port, unsigned pin, bool level, Picos) {
            if (port == emu::Board::kLedPort && pin == emu::Board::kLedPin && level) {
                board.clock().after(kMilli, [&board] { pressBriefly(board); });
            }
        });
    }

    std::optional<AccessLog> accessLog;
    if (!o.accessLog.empty()) {
        accessLog.emplace(board);
    }
    const bool defaultScript = events.empty() && !o.pty;
    if (defaultScript) {
        events.push_back(emu::parseEvent("1ms", "send:B"));
        events.push_back(emu::parseEvent("2ms", "press"));
    }
    emu::Script script(board.clock(), board.farEnd(), board.button());
    script.schedule(events);

    const int status = o.pty ? runOnPty(board, o, limit, stop)
                             : runWithResponder(board, o, limit, defaultScript, faults, stop);
    if (faults.active()) {
        std::printf("%s\n", faults.summary().c_str());
    }
    if (o.stats) {
        printStats(board);
    }
    if (gdb) {
        gdb->finish(status);
    }
    if (accessLog && !accessLog->write(o.accessLog)) {
        return fail("cannot write " + o.accessLog, 2);
    }
    if (vcd) {
        vcd->finish(board.clock().now());
        vcdFile.close();
        if (!vcdFile) {
            return fail("cannot write " + o.vcd, 2);
        }
    }
    return status;
}
