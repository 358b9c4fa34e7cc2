// linkping: the far end of the instrument's link on a PC. Arms the
// instrument, answers its pings, shows each round trip and a summary.
//
// Exit status, as ping's: 0 when all went well, 1 when reports were missing
// (beyond --max-loss) or a round trip was over --max, 2 for an error.
#include <cstdio>
#include <exception>
#include <optional>

#include "board_check.h"
#include "device_choice.h"
#include "exit_status.h"
#include "exports.h"
#include "histogram.h"
#include "live_observer.h"
#include "live_view.h"
#include "over_limit.h"
#include "probe.h"
#include "program_options.h"
#include "run_info.h"
#include "run_segments.h"
#include "run_summary.h"

using namespace linkping;

int main(int argc, char** argv) {
    ProgramOptions o;
    if (const auto status = parseCommandLine(argc, argv, o)) {
        return *status;
    }
    if (const auto status = chooseDevice(o.device, o.deviceSerial, o.list)) {
        return *status;
    }
    if (o.probe) {
        return runProbe(o.device);
    }
    if (o.check) {
        CheckOptions co;
        if (const auto status = checkSettings(o, co)) {
            return *status;
        }
        return runBoardCheck(o.device, co);
    }
    RunSettings settings;
    if (const auto status = runSettings(o, settings)) {
        return *status;
    }

    const RunInfo info = startRun(o.device, o.given);
    Exports exports;
    Link link;
    try {
        // Every output is opened before the port is touched, and the stop
        // signals are watched from before the port is opened.
        exports.open(o.exports, info, settings.interval.has_value());
        openLink(o.device, o.reconnect, link);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    LiveView view(stdout, stderr, viewOptions(o, settings), info.start);
    std::optional<OverLimit> overMax;
    if (settings.maxRtt) {
        overMax.emplace(*settings.maxRtt);
    }
    exports.attach(view, overMax);
    LiveObserver observer(view, o.quiet);

    RunOutcome outcome = runSegments(
        {o.device, o.deviceSerial, o.reconnect, o.quiet, settings.session}, link, view, observer);
    const auto end = finishRun(view, outcome);
    // A run that failed before its first ping has nothing to summarise.
    if (outcome.status != 0 && outcome.run.totals.pings == 0) {
        return outcome.status;
    }
    const protocol::Summary summary = outcome.run.roundTrips.summary();
    const Histogram hist = makeHistogram(outcome.run.roundTrips);
    printSummary(outcome.run, summary, hist, outcome.gaps, overMax, {o.quiet, o.histogram});
    if (!exports.write(outcome.run, summary, hist, view, outcome.gaps, end)) {
        outcome.status = kExitError;
    }
    return exitStatus(outcome.status, outcome.run.totals, o.maxLoss,
                      overMax ? overMax->count() : 0);
}
