// linkping-emu: runs a linkping firmware image on the emulated board, with a
// far end (the built-in responder, a silent line, or a pseudo-terminal) and a
// timed host script, and shows what the far end received.
//
// Exit status: 0 when the run ended as asked, 1 when the firmware faulted,
// 2 for bad options or an image that cannot be loaded.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board.h"
#include "cli.h"
#include "debug/gdb_server.h"
#include "elf_image.h"
#include "far_end/pty_bridge.h"
#include "far_end/script.h"
#include "fault_options.h"
#include "protocol/duration.h"
#include "pty_run.h"
#include "responder_run.h"
#include "run_common.h"
#include "run_records.h"
#include "stop_signals.h"
#include "trace.h"

namespace {

using emu::AccessLog;
using emu::Picos;
using emu::cli::Options;
using emu::run::fail;
using emu::run::kDeviceTimeEnd;
using emu::run::kMilli;
using emu::run::seconds;
namespace run = emu::run;

int runOnPty(emu::Board& board, const Options& o, std::optional<Picos> limit,
             emu::LinkFaults& faults, const emu::StopSignals& stop, emu::debug::GdbServer* gdb) {
    std::unique_ptr<emu::PtyBridge> bridge;
    try {
        bridge = std::make_unique<emu::PtyBridge>(board.clock(), board.farEnd(), o.linkPath);
    } catch (const std::exception& e) {
        return fail(e.what(), 2);
    }
    std::unique_ptr<emu::Transcript> transcript;
    if (o.transcript) {
        transcript = std::make_unique<emu::Transcript>(std::cout);
        transcript->attach(board.farEnd(), board.gpio());
        emu::transcribe(faults, board.uart(), *transcript);
    }
    std::fprintf(stderr, "linkping-emu: far end on %s%s; type p and Enter to press the button\n",
                 bridge->slavePath().c_str(),
                 o.linkPath.empty() ? "" : (" (" + o.linkPath + ")").c_str());
    emu::PtyRunOptions ro;
    if (gdb != nullptr) {
        ro.debuggerFd = gdb->attentionFd();
        ro.debugger = [gdb] { gdb->serveAttention(); };
        gdb->onResume([&bridge] { bridge->resync(); });
    }
    struct ForgetBridge {
        emu::debug::GdbServer* gdb;
        ~ForgetBridge() {
            if (gdb != nullptr) {
                gdb->onResume({});
            }
        }
    } forget{gdb};
    ro.limit = limit.value_or(kDeviceTimeEnd);
    // Unattended (--press-when-armed, input not a terminal) nothing is read.
    ro.watchInput = isatty(STDIN_FILENO) != 0 || !o.pressWhenArmed;
    ro.press = [&board] {
        run::pressBriefly(board);
        std::fprintf(stderr, "linkping-emu: button pressed at %s s\n",
                     seconds(board.clock().now()).c_str());
    };
    const auto end = emu::runOnPty(board, *bridge, stop, ro);
    if (o.stats) {
        std::fprintf(stderr, "linkping-emu: pacing: tie loosened %llu times, %.6f s given up\n",
                     static_cast<unsigned long long>(bridge->pacing().loosened()),
                     emu::secondsFromPicos(bridge->pacing().givenUp()));
    }
    switch (end) {
        case emu::PtyRunEnd::Fault:
            return fail(
                "fault at " + seconds(board.fault()->time) + " s: " + board.fault()->message, 1);
        case emu::PtyRunEnd::InputClosed:
            std::fprintf(stderr, "linkping-emu: end of standard input: run ended\n");
            break;
        case emu::PtyRunEnd::Signal:
            run::sayStopped(stop);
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

// What the options plan before the board exists: the end of the run, the
// host script's events and the link faults.
struct Plan {
    std::optional<Picos> limit;
    std::vector<emu::ScriptEvent> events;
    emu::FaultPlan faults;
};

std::optional<int> planRun(Options& o, Plan& plan) {
    try {
        plan.faults = emu::faultPlan(o.faults, o.at, o.seed);
        if (!o.forDuration.empty()) {
            plan.limit = protocol::parseDurationIn("--for", o.forDuration, 0, kDeviceTimeEnd);
        }
        for (const auto& [time, event] : o.at) {
            plan.events.push_back(emu::parseEvent(time, event));
        }
    } catch (const std::runtime_error& e) {  // ScriptError, FaultError, DurationError
        return fail(e.what(), 2);
    }
    return std::nullopt;
}

std::optional<int> boardOptions(const Options& o, emu::Board::Options& bo) {
    bo.idleSkip = !o.noIdleSkip && !o.singleStep;
    bo.singleStep = o.singleStep;
    bo.directStores = !o.noDirectStores;
    bo.allowLimits = o.allowLimits;
    bo.silicon.seed = o.seed;
    try {
        for (const auto& corner : o.silicon) {
            emu::applySilicon(corner, bo.silicon);
        }
    } catch (const emu::SiliconError& e) {
        return fail(e.what(), 2);
    }
    return std::nullopt;
}

// The --vcd waveform: the file and the writer that fills it.
struct Waveform {
    std::ofstream file;
    std::unique_ptr<emu::VcdWriter> writer;
};

// Opens the waveform file and watches the board's lines (and the fault
// markers, when a fault is planned). False when the file cannot be written.
bool openWaveform(Waveform& w, const std::string& path, emu::Board& board, emu::LinkFaults& faults,
                  bool withFaults) {
    w.file.open(path, std::ios::binary | std::ios::trunc);
    if (!w.file) {
        return false;
    }
    auto signals = emu::VcdWriter::boardSignals();
    std::vector<bool> initial{board.link().tx.level(), board.link().rx.level(), board.ledOn(),
                              board.gpio().pinLevel(1, 1)};
    if (withFaults) {
        signals.insert(signals.end(), {"RX_fault", "TX_fault"});
        initial.insert(initial.end(), {false, false});
    }
    w.writer = std::make_unique<emu::VcdWriter>(w.file, signals, initial);
    w.writer->watchBoard(board.link(), board.gpio());
    if (withFaults) {
        w.writer->watch(faults.marker(emu::Direction::hostToDev), 4);
        w.writer->watch(faults.marker(emu::Direction::devToHost), 5);
    }
    return true;
}

// Presses the button shortly after each time the LED lights.
void pressWhenArmed(emu::Board& board) {
    board.gpio().addPinListener([&board](unsigned port, unsigned pin, bool level, Picos) {
        if (port == emu::Board::kLedPort && pin == emu::Board::kLedPin && level) {
            board.clock().after(kMilli, [&board] { run::pressBriefly(board); });
        }
    });
}

std::unique_ptr<emu::debug::GdbServer> startGdb(emu::Board& board, const Options& o,
                                                const emu::StopSignals& stop) {
    return std::make_unique<emu::debug::GdbServer>(
        board,
        emu::debug::GdbServer::Options{*o.gdbPort, o.gdbWait, [&stop] { return stop.requested(); },
                                       [&stop] { stop.request(); }});
}

// What follows the run: the fault summary, the figures, the debugger's
// goodbye and the files. Returns the exit status.
int finishRun(emu::Board& board, const Options& o, int status, const emu::LinkFaults& faults,
              emu::debug::GdbServer* gdb, const std::optional<AccessLog>& accessLog,
              Waveform& waveform) {
    if (faults.active()) {
        std::printf("%s\n", faults.summary().c_str());
    }
    if (o.stats) {
        emu::printStats(board);
    }
    if (gdb != nullptr) {
        gdb->finish(status);
    }
    if (accessLog && !accessLog->write(o.accessLog)) {
        return fail("cannot write " + o.accessLog, 2);
    }
    if (waveform.writer) {
        waveform.writer->finish(board.clock().now());
        waveform.file.close();
        if (!waveform.file) {
            return fail("cannot write " + o.vcd, 2);
        }
    }
    return status;
}

// Wires the far end, the faults, the debugger and the records to a loaded
// board, runs it and reports. Returns the exit status.
int runBoard(emu::Board& board, const Options& o, Plan& plan) {
    const emu::StopSignals stop;
    // Declared before the faults, so that the faults (whose end may still move
    // a line) go first.
    Waveform waveform;
    emu::LinkFaults faults(board.clock(), board.link(), board.farEnd(), plan.faults);
    faults.watchInstrument(board.uart());
    if (o.gdbWait && !o.gdbPort) {
        return fail("--gdb-wait needs --gdb PORT", 2);
    }
    std::unique_ptr<emu::debug::GdbServer> gdb;
    if (o.gdbPort) {
        try {
            gdb = startGdb(board, o, stop);
        } catch (const std::exception& e) {
            return fail(e.what(), 2);
        }
    }
    if (!o.vcd.empty() && !openWaveform(waveform, o.vcd, board, faults, plan.faults.any())) {
        return fail("cannot write " + o.vcd, 2);
    }
    if (o.pressWhenArmed) {
        pressWhenArmed(board);
    }
    std::optional<AccessLog> accessLog;
    if (!o.accessLog.empty()) {
        accessLog.emplace(board);
    }
    const bool defaultScript = plan.events.empty() && !o.pty;
    if (defaultScript) {
        plan.events.push_back(emu::parseEvent("1ms", "send:B"));
        plan.events.push_back(emu::parseEvent("2ms", "press"));
    }
    emu::Script script(board.clock(), board.farEnd(), board.button());
    script.schedule(plan.events);

    const int status =
        o.pty ? runOnPty(board, o, plan.limit, faults, stop, gdb.get())
              : emu::runWithResponder(board, o, plan.limit, defaultScript, faults, stop);
    return finishRun(board, o, status, faults, gdb.get(), accessLog, waveform);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const auto status = emu::cli::parse(argc, argv, o)) {
        return *status;
    }
    Plan plan;
    if (const auto status = planRun(o, plan)) {
        return *status;
    }
    std::string error;
    std::optional<emu::ElfImage> image;
    if (!o.blank) {
        image = emu::ElfImage::load(o.image, error);
        if (!image) {
            return fail(error, 2);
        }
    }
    emu::Board::Options bo;
    if (const auto status = boardOptions(o, bo)) {
        return *status;
    }
    emu::Board board(bo);
    if (image && !board.load(*image, error)) {
        return fail(o.image + ": " + error, 2);
    }
    if (!image) {
        board.reset();  // the core from an erased vector table: halted until a debugger loads one
    }
    return runBoard(board, o, plan);
}
