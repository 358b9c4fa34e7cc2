// A fresh directory under the system's temporary directory, removed with all
// it holds when the test is done (shared by the C++ tests of every part).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace linkping {

struct TempDir {
    std::string path;
    explicit TempDir(const char* prefix = "linkping-test") {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    // The path of `name` inside it.
    std::filesystem::path operator/(const std::string& name) const {
        return std::filesystem::path(path) / name;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

}  // namespace linkping
