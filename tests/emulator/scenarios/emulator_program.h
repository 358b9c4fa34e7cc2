// linkping-emu run as a program by the scenario tests: its exit status and
// what it wrote to standard output and error together.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace scenario {

struct Outcome {
    int status;
    std::string output;  // standard output and error
};

inline Outcome runProgram(const std::string& args) {
    const std::string cmd = std::string(LINKPING_EMU) + " " + args + " 2>&1";
    Outcome o{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return o;
    }
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        o.output.append(buf, n);
    }
    const int raw = pclose(p);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return o;
}

}  // namespace scenario
