// The exports over the CSV, JSON and plot writers.
#include "exports.h"

#include <exception>
#include <utility>

#include "exit_status.h"
#include "intervals.h"
#include "json_export.h"
#include "plot.h"

namespace linkping {

void Exports::open(const ExportPaths& paths, const RunInfo& info, bool intervals) {
    info_ = &info;
    intervals_ = intervals;
    if (!paths.csv.empty()) {
        csv_ = std::make_unique<CsvWriter>(paths.csv, runCommentLines(info), intervals);
    }
    if (!paths.json.empty()) {
        json_.emplace(paths.json);
    }
    if (!paths.plot.empty()) {
        checkPlotter();
        plot_.emplace(paths.plot);
        plotData_.emplace();
    }
}

void Exports::attach(LiveView& view, std::optional<OverLimit>& overMax) {
    const RunInfo& info = *info_;
    if (csv_ || plotData_) {
        view.onLoss = [this, &info](const Loss& l) {
            if (csv_) {
                csv_->write(l);
            }
            if (plotData_ && l.kind != LossKind::Duplicate) {
                plotData_->addLoss(secondsSinceStart(info, l.hostTime));
            }
        };
    }
    if (csv_) {
        view.onInterval = [this](const IntervalRecord& r) { csv_->writeInterval(r); };
        view.onGap = [this](std::chrono::system_clock::time_point from, double seconds) {
            csv_->writeGap(from, seconds);
        };
    }
    if (csv_ || plotData_ || overMax) {
        view.onReport = [this, &info, &overMax](const Measurement& m) {
            if (overMax) {
                overMax->add(m);
            }
            if (csv_) {
                csv_->write(m);
            }
            if (plotData_) {
                plotData_->add(secondsSinceStart(info, m.hostTime), m.ticks);
            }
        };
    }
}

bool Exports::write(const RunRecord& run, const protocol::Summary& summary, const Histogram& hist,
                    const LiveView& view, const std::vector<Gap>& gaps,
                    std::chrono::system_clock::time_point end) {
    try {
        if (json_) {
            auto doc = summaryJson(run, summary, hist);
            doc["run"] = runJson(*info_);
            if (intervals_) {
                doc["intervals"] = nlohmann::json::array();
                for (const auto& r : view.intervals()) {
                    doc["intervals"].push_back(intervalJson(r));
                }
            }
            doc["gaps"] = nlohmann::json::array();
            for (const auto& g : gaps) {
                doc["gaps"].push_back(
                    {{"from_seconds", jsonFixed(secondsSinceStart(*info_, g.from), 6)},
                     {"seconds", jsonFixed(g.seconds(), 6)}});
            }
            writeJson(*json_, doc);
        }
        if (plot_) {
            std::vector<std::pair<double, double>> plotGaps;
            for (const auto& g : gaps) {
                plotGaps.emplace_back(secondsSinceStart(*info_, g.from),
                                      secondsSinceStart(*info_, g.to));
            }
            writePlot(*plot_,
                      PlotInput{*info_, *plotData_, plotGaps, secondsSinceStart(*info_, end)});
        }
    } catch (const std::exception& e) {
        errorLine(e.what());
        return false;
    }
    return true;
}

}  // namespace linkping
