// Defines linkping-emu's options with CLI11 and reads the command line.
#include "cli.h"

#include <CLI/CLI.hpp>
#include <filesystem>

#include "run_common.h"
#include "silicon.h"

namespace emu::cli {
namespace {

// The image installed beside the program: PREFIX/share/linkping/linkping.elf for
// PREFIX/bin/linkping-emu; empty when there is none.
std::string installedImage() {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return {};
    }
    const auto image = program.parent_path().parent_path() / "share" / "linkping" / "linkping.elf";
    return std::filesystem::is_regular_file(image, ec) ? image.string() : std::string{};
}

void addRunOptions(CLI::App& app, Options& o) {
    app.add_option("image", o.image,
                   "firmware image (ELF); default: the one installed with the program; none with "
                   "--blank");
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
    app.add_flag("--no-direct-stores", o.noDirectStores,
                 "leave Unicorn's TLB alone: guest stores to SRAM take its slow path");
    app.add_flag("--single-step", o.singleStep,
                 "execute one instruction at a time (a slow reference; bound the run with --for)");
}

void addBoardOptions(CLI::App& app, Options& o) {
    app.add_option("--silicon", o.silicon,
                   "KEY=VALUE[,KEY=VALUE...]: the chip's corner where its documentation leaves "
                   "it open (table below; repeatable)");
    app.add_flag("--allow-limits", o.allowLimits,
                 "only warn when the image runs the chip outside its limits");
    app.footer("Silicon corners (--silicon):\n" + siliconTable());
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
    app.add_flag("--blank", o.blank,
                 "a board with erased flash (no image), halted until a debugger programs it "
                 "(gdb: load) and lets it run; needs --gdb");
}

}  // namespace

std::optional<int> parse(int argc, char** argv, Options& o) {
    CLI::App app{"Runs a linkping firmware image on the emulated MSP432P401R board.",
                 "linkping-emu"};
    addRunOptions(app, o);
    addFaultOptions(app, o.faults);
    addBoardOptions(app, o);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return run::fail(std::string(e.what()) + " (see --help)", 2);
    }
    if (o.image.empty() && !o.blank) {
        o.image = installedImage();
        if (o.image.empty()) {
            return run::fail(
                "no firmware image given and none installed with the program (or --blank for a "
                "board with erased flash; see --help)",
                2);
        }
    }
    if (o.raw && o.transcript) {
        return run::fail("--raw and --transcript both want standard output", 2);
    }
    if (!o.linkPath.empty()) {
        o.pty = true;
    }
    if (o.blank && !o.image.empty()) {
        return run::fail("--blank is a board without an image: give one or the other", 2);
    }
    if (o.blank && !o.gdbPort) {
        return run::fail("--blank needs --gdb PORT: only a debugger can program a blank board", 2);
    }
    o.gdbWait = o.gdbWait || o.blank;
    return std::nullopt;
}

}  // namespace emu::cli
