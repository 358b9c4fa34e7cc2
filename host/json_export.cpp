// JSON output: counts, round-trip figures and the histogram bins. Times are
// microseconds rounded to three decimals (a tick is 8.533 us), so the file
// shows 938.666, not 938.6662000000001.
#include "json_export.h"

#include <fmt/format.h>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "protocol/report.h"

namespace linkping {

double jsonFixed(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

double jsonMicroseconds(double seconds) {
    return jsonFixed(seconds * 1e6, 3);
}

double jsonPercent(std::uint64_t part, std::uint64_t whole) {
    const std::string text = percentText(part, whole);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

namespace {

double tickUs(std::uint64_t ticks) {
    return jsonMicroseconds(protocol::secondsOf(ticks));
}

}  // namespace

nlohmann::json summaryJson(const RunRecord& run, const protocol::Summary& s, const Histogram& h) {
    const Totals& t = run.totals;
    nlohmann::json doc;
    doc["device"] = run.device;
    doc["tick_seconds"] = protocol::kTickSeconds;
    doc["elapsed_seconds"] = jsonFixed(t.elapsedSeconds, 6);
    doc["pings"] = t.pings;
    doc["reports"] = t.reports;
    doc["lost"] = t.lost();
    // As the summary prints it: significant digits, so that 3 of 6,354 is 0.0472, not 0.
    doc["loss_percent"] = jsonPercent(t.lost(), t.pings);
    // The pings without a valid report by kind, and the doubled lines (not lost).
    doc["losses"] = {{"no_report", t.noReport},
                     {"corrupt", t.corrupt},
                     {"mismatched", t.mismatched},
                     {"duplicate", t.duplicate}};
    doc["link_errors"] = {
        {"stray_bytes", t.stray}, {"unasked_lines", t.unasked}, {"late_reports", t.late}};
    if (s.count > 0) {
        doc["rtt_us"] = {{"min", jsonMicroseconds(s.min)}, {"avg", jsonMicroseconds(s.mean)},
                         {"max", jsonMicroseconds(s.max)}, {"mdev", jsonMicroseconds(s.stddev)},
                         {"p50", jsonMicroseconds(s.p50)}, {"p90", jsonMicroseconds(s.p90)},
                         {"p99", jsonMicroseconds(s.p99)}, {"p99.9", jsonMicroseconds(s.p999)}};
    } else {
        doc["rtt_us"] = nullptr;
    }
    nlohmann::json bins = nlohmann::json::array();
    for (const auto& b : h.bins()) {
        bins.push_back({{"from_us", tickUs(b.from)}, {"to_us", tickUs(b.to)}, {"count", b.count}});
    }
    // The bins reach the maximum: past the bulk they are tail_bin_width wide.
    doc["histogram"] = {
        {"bin_width_us", tickUs(h.widthTicks)},
        {"bin_width_ticks", h.widthTicks},
        {"tail_from_us", h.tail.empty() ? nlohmann::json() : nlohmann::json(tickUs(h.bulkEnd()))},
        {"tail_bin_width_ticks", h.tailWidthTicks},
        {"bins", bins}};
    return doc;
}

void writeJson(OutputFile& out, const nlohmann::json& doc) {
    out.write(doc.dump(2) + "\n");
}

void writeJson(const std::string& path, const nlohmann::json& doc) {
    OutputFile out(path);
    writeJson(out, doc);
}

}  // namespace linkping
