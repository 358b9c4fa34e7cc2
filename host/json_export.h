// The run's summary and histogram as one JSON document, for scripts.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "histogram.h"
#include "measurement.h"
#include "output_file.h"
#include "protocol/statistics.h"

namespace linkping {

// `value` rounded to `decimals` places: the nearest double, which prints as
// those digits and no more (938.666, not 938.6662000000001).
double jsonFixed(double value, int decimals);
// Seconds as microseconds to three decimals, as every round trip in the file.
double jsonMicroseconds(double seconds);
// `part` of `whole` in percent, to the digits percentText shows (0.0472, 16.7).
double jsonPercent(std::uint64_t part, std::uint64_t whole);

nlohmann::json summaryJson(const RunRecord& run, const protocol::Summary& s, const Histogram& h);
// Writes `doc` into `out` (or `path`). Throws std::runtime_error.
void writeJson(OutputFile& out, const nlohmann::json& doc);
void writeJson(const std::string& path, const nlohmann::json& doc);

}  // namespace linkping
