// The link-fault options of linkping-emu, and the plan they make.
#pragma once

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "duration.h"
#include "link_faults.h"

namespace emu {

struct FaultOptions {
    double noise = 0.0;
    double drop = 0.0;
    double dup = 0.0;
    std::string direction = "both";
    std::string from;
};

// A chance or a rate from 0 to 1. A NaN fails every comparison, so CLI11's
// Range would let "nan" through: the test here is written to reject it.
inline CLI::Validator probability() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double v = 0.0;
            const char* end = text.data() + text.size();
            const auto [stop, ec] = std::from_chars(text.data(), end, v);
            if (text.empty() || ec != std::errc() || stop != end || !(v >= 0.0 && v <= 1.0)) {
                return "Value " + text + " is not a number from 0 to 1";
            }
            return {};
        },
        "[0 - 1]");
}

inline void addFaultOptions(CLI::App& app, FaultOptions& o) {
    const auto* group = "Link faults (seeded by --seed; --at TIME break:DUR or unplug:DUR too)";
    app.add_option("--noise", o.noise, "bit errors at this rate per bit sent, e.g. 1e-4")
        ->check(probability())
        ->type_name("BER")
        ->group(group);
    app.add_option("--drop", o.drop, "the far end's adapter loses each byte with probability P")
        ->check(probability())
        ->type_name("P")
        ->group(group);
    app.add_option("--dup", o.dup, "the far end's adapter doubles each byte with probability P")
        ->check(probability())
        ->type_name("P")
        ->group(group);
    app.add_option("--fault-direction", o.direction,
                   "where the faults act: both (default), host->dev or dev->host")
        ->check(CLI::IsMember({"both", "host->dev", "dev->host"}))
        ->type_name("DIR")
        ->group(group);
    app.add_option("--faults-from", o.from,
                   "noise, drop and dup start at device time DUR (default 0), e.g. after arming")
        ->type_name("DUR")
        ->group(group);
}

// The plan from the options; the break: and unplug: events are taken out of
// `at`, which keeps the host script's own events. Throws FaultError.
inline FaultPlan faultPlan(const FaultOptions& o,
                           std::vector<std::pair<std::string, std::string>>& at,
                           std::uint64_t seed) {
    FaultPlan plan;
    plan.noise = o.noise;
    plan.drop = o.drop;
    plan.dup = o.dup;
    plan.seed = seed;
    if (o.drop + o.dup > 1.0) {
        throw FaultError("--drop and --dup add up to more than 1");
    }
    parseDirections(o.direction, plan);
    if (!o.from.empty()) {
        try {
            plan.from = parseDuration(o.from);
        } catch (const ScriptError& e) {
            throw FaultError(std::string("--faults-from: ") + e.what());
        }
    }
    std::vector<std::pair<std::string, std::string>> script;
    for (auto& [time, event] : at) {
        if (auto h = parseHold(time, event)) {
            plan.holds.push_back(*h);
        } else {
            script.emplace_back(std::move(time), std::move(event));
        }
    }
    at = std::move(script);
    return plan;
}

}  // namespace emu
