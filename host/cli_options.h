// Reading back what the user gave on linkping's command line, for the
// exports' record of the run.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <utility>
#include <vector>

namespace linkping {

// The options given (not the positional DEVICE, not --help or --version), by
// long name without dashes, each with its value as parsed ("true" for a
// flag), in the order CLI11 lists them.
std::vector<std::pair<std::string, std::string>> givenOptions(const CLI::App& app);

}  // namespace linkping
