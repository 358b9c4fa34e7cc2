// The run loop over sessions: each segment continues the run's count and
// duration; a device gone mid-run is waited for with --reconnect.
#include "run_segments.h"

#include <fmt/format.h>

#include <cstdio>
#include <exception>

#include "device_choice.h"
#include "exit_status.h"
#include "protocol/link.h"

namespace linkping {

void openLink(const std::string& device, bool reconnect, Link& link) {
    std::string notice;
    link.signals.emplace();
    link.port = std::make_unique<SerialPort>(device, notice);
    if (reconnect) {
        link.identity = identifyDevice(device);
    }
    if (!notice.empty()) {
        errorLine(notice);
    }
}

RunOutcome runSegments(const RunPlan& plan, Link& link, LiveView& view, LiveObserver& observer) {
    const SessionOptions& options = plan.session;
    RunOutcome out;
    RunRecord& run = out.run;
    run.device = plan.device;
    const auto runStart = out.start = std::chrono::steady_clock::now();
    try {
        if (!plan.quiet) {
            fmt::print("LINKPING {}: {} bit/s 8N1\n", plan.device, protocol::kBitRate);
            std::fflush(stdout);
        }
        for (;;) {
            SessionOptions segment = options;
            if (options.duration) {
                segment.duration =
                    *options.duration - (std::chrono::steady_clock::now() - runStart);
            }
            if (options.count > 0) {
                segment.count = options.count - run.totals.pings;
            }
            observer.setSeqOffset(run.totals.pings);
            Session session(*link.port, segment, observer, link.signals->fd());
            try {
                session.run();
                appendSegment(run, session.record());
                break;
            } catch (const LinkError& e) {
                appendSegment(run, session.record());
                if (!plan.reconnect || !deviceGone(*link.port)) {
                    throw;
                }
                Gap gap{std::chrono::system_clock::now(), {}};
                view.gapBegan(gap.from);
                view.notice(fmt::format("linkping: {}; waiting for it to come back (Ctrl-C stops)",
                                        e.what()));
                link.port.reset();
                std::string notice;
                link.port = waitForDevice(
                    [&] { return deviceNow(plan.device, plan.deviceSerial); }, link.identity,
                    link.signals->fd(),
                    options.duration
                        ? runStart +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  *options.duration)
                        : std::chrono::steady_clock::time_point::max(),
                    std::chrono::milliseconds(200), notice,
                    [&](const std::string& why) {
                        view.notice(fmt::format("linkping: not reconnecting: {}", why));
                    });
                gap.to = std::chrono::system_clock::now();
                view.gapEnded(gap.to);
                out.gaps.push_back(gap);
                if (!link.port) {
                    break;  // stopped, or out of time, while waiting
                }
                view.notice(fmt::format("linkping: {} is back after {:.1f} s; arming again",
                                        link.port->path(), gap.seconds()));
                if (!notice.empty()) {
                    view.notice("linkping: " + notice);
                }
                const bool done =
                    (options.count > 0 && run.totals.pings >= options.count) ||
                    (options.duration &&
                     std::chrono::steady_clock::now() - runStart >= *options.duration);
                if (done) {
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        view.notice(fmt::format("linkping: {}", e.what()));
        out.status = kExitError;
    }
    return out;
}

std::chrono::system_clock::time_point finishRun(LiveView& view, RunOutcome& outcome) {
    const auto end = std::chrono::system_clock::now();
    view.finish(end);
    if (const std::string failed = view.failure(); !failed.empty()) {
        errorLine(failed);
        outcome.status = kExitError;
    }
    outcome.run.totals.elapsedSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - outcome.start).count();
    return end;
}

}  // namespace linkping
