// givenOptions over CLI11's option list.
#include "cli_options.h"

namespace linkping {

std::vector<std::pair<std::string, std::string>> givenOptions(const CLI::App& app) {
    std::vector<std::pair<std::string, std::string>> given;
    for (const CLI::Option* opt : app.get_options()) {
        if (opt->count() == 0 || opt->get_positional() || opt == app.get_help_ptr() ||
            opt == app.get_version_ptr()) {
            continue;
        }
        std::string value;
        for (const auto& r : opt->results()) {
            value += (value.empty() ? "" : ",") + r;
        }
        if (opt->get_expected_min() == 0) {
            value = "true";
        }
        given.emplace_back(opt->get_single_name(), value);
    }
    return given;
}

}  // namespace linkping
