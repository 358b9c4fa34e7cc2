// JSON output: counts, round-trip figures in ms, and the histogram bins.
#include "json_export.h"

#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "protocol/report.h"

namespace linkping {
namespace {}  // namespace

nlohmann::json summaryJson(const RunRecord& run, const protocol::Summary& s, const Histogram& h) {
    const Totals& t = run.totals;
    nlohmann::json doc;
    doc["device"] = run.device;
    doc["tick_seconds"] = protocol::kTickSeconds;
    doc["elapsed_seconds"] = t.elapsedSeconds;
    doc["pings"] = t.pings;
    doc["reports"] = t.reports;
    doc["lost"] = t.lost;
    doc["link_errors"] = {{"stray_bytes", t.stray},
                          {"malformed_lines", t.malformed},
                          {"unexpected_reports", t.unexpected},
                          {"late_reports", t.late}};
    if (s.count > 0) {
        doc["rtt_ms"] = {{"min", s.min * 1e3},     {"avg", s.mean * 1e3},  {"max", s.max * 1e3},
                         {"mdev", s.stddev * 1e3}, {"p50", s.p50 * 1e3},   {"p90", s.p90 * 1e3},
                         {"p99", s.p99 * 1e3},     {"p99.9", s.p999 * 1e3}};
    } else {
        doc["rtt_ms"] = nullptr;
    }
    nlohmann::json bins = nlohmann::json::array();
    for (std::size_t i = 0; i < h.counts.size(); ++i) {
        const std::uint64_t from = h.firstTick + i * h.widthTicks;
        bins.push_back({{"from_ms", protocol::millisecondsOf(from)},
                        {"to_ms", protocol::millisecondsOf(from + h.widthTicks)},
                        {"count", h.counts[i]}});
    }
    doc["histogram"] = {
        {"bin_width_ms", protocol::millisecondsOf(h.widthTicks)},
        {"bin_width_ticks", h.widthTicks},
        {"bins", bins},
        {"overflow",
         {{"from_ms", protocol::millisecondsOf(h.overflowTick())}, {"count", h.overflow}}}};
    return doc;
}

void writeJson(const std::string& path, const nlohmann::json& doc) {
    std::ofstream out(path);
    if (out) {
        out << doc.dump(2) << '\n';
    }
    if (!out) {
        throw std::runtime_error(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
    }
}

}  // namespace linkping
