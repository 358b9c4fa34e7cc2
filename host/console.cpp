// Formatting of the live lines and the summary. Round trips are shown in ms
// with three decimals: one tick is 8.53 us, so a finer figure would be noise.
#include "console.h"

#include <fmt/format.h>

namespace linkping {

std::string formatLiveLine(const Measurement& m) {
    return fmt::format("seq={} ping={} digit={} rtt={:.3f} ms", m.seq, m.ping,
                       static_cast<char>(m.digit), m.rttSeconds() * 1e3);
}

std::string formatSummary(const RunRecord& run, const protocol::Summary& s) {
    const Totals& t = run.totals;
    const double lossPercent =
        t.pings == 0 ? 0.0 : 100.0 * static_cast<double>(t.lost) / static_cast<double>(t.pings);
    std::string out = fmt::format("--- {} linkping statistics ---\n", run.device);
    out += fmt::format("{} pings, {} reports, {} lost, {:.1f}% loss, time {:.0f} ms\n", t.pings,
                       t.reports, t.lost, lossPercent, t.elapsedSeconds * 1e3);
    if (s.count > 0) {
        out += fmt::format("rtt min/avg/max/mdev = {:.3f}/{:.3f}/{:.3f}/{:.3f} ms\n", s.min * 1e3,
                           s.mean * 1e3, s.max * 1e3, s.stddev * 1e3);
        out += fmt::format("rtt p50/p90/p99/p99.9 = {:.3f}/{:.3f}/{:.3f}/{:.3f} ms\n", s.p50 * 1e3,
                           s.p90 * 1e3, s.p99 * 1e3, s.p999 * 1e3);
    }
    if (!t.streamClean()) {
        out += fmt::format(
            "link errors: {} stray bytes, {} malformed lines, {} unexpected reports, {} late "
            "reports\n",
            t.stray, t.malformed, t.unexpected, t.late);
    }
    return out;
}

}  // namespace linkping
