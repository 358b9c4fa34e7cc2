// The run's summary and histogram as one JSON document, for scripts.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "histogram.h"
#include "measurement.h"
#include "protocol/statistics.h"

namespace linkping {

nlohmann::json summaryJson(const RunRecord& run, const protocol::Summary& s, const Histogram& h);
// Writes summaryJson to `path`. Throws std::runtime_error.
void writeJson(const std::string& path, const nlohmann::json& doc);

}  // namespace linkping
