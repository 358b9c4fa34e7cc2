// Formatting of the live lines and the summary. Round trips are shown in ms
// with three decimals: one tick is 8.53 us, so a finer figure would be noise.
#include "console.h"

#include <fmt/format.h>

namespace linkping {

std::string formatLiveLine(const Measurement& m) {
    return fmt::format("seq={} ping={} digit={} rtt={:.3f} ms", m.seq, m.ping,
                       static_cast<char>(m.digit), m.rttSeconds() * 1e3);
}

std::string formatLossLine(const Loss& l) {
    const char* what = "no report";
    switch (l.kind) {
        case LossKind::NoReport:
            break;
        case LossKind::Corrupt:
            what = "corrupt report";
            break;
        case LossKind::Mismatched:
            what = "mismatched digit";
            break;
        case LossKind::Duplicate:
            what = "duplicate report";
            break;
    }
    return fmt::format("seq={} ping={} digit={} {}", l.seq, l.ping, static_cast<char>(l.digit),
                       what);
}

std::string formatSummary(const RunRecord& run, const protocol::Summary& s) {
    const Totals& t = run.totals;
    std::string out = fmt::format("--- {} linkping statistics ---\n", run.device);
    out += fmt::format("{} pings, {} reports, {} lost, {}% loss, time {:.0f} ms\n", t.pings,
                       t.reports, t.lost(), t.lossPercentText(), t.elapsedSeconds * 1e3);
    out += fmt::format("lost: {} no report, {} corrupt, {} mismatched; {} duplicate\n", t.noReport,
                       t.corrupt, t.mismatched, t.duplicate);
    if (s.count > 0) {
        out += fmt::format("rtt min/avg/max/mdev = {:.3f}/{:.3f}/{:.3f}/{:.3f} ms\n", s.min * 1e3,
                           s.mean * 1e3, s.max * 1e3, s.stddev * 1e3);
        out += fmt::format("rtt p50/p90/p99/p99.9 = {:.3f}/{:.3f}/{:.3f}/{:.3f} ms\n", s.p50 * 1e3,
                           s.p90 * 1e3, s.p99 * 1e3, s.p999 * 1e3);
    }
    if (!t.streamClean()) {
        out += fmt::format(
            "link errors: {} stray bytes, {} lines nothing asked for, {} late reports\n", t.stray,
            t.unasked, t.late);
    }
    return out;
}

}  // namespace linkping
