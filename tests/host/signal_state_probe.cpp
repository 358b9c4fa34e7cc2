// Stands in for gnuplot in the program tests: writes its own blocked and
// ignored signal sets, as it found them at start, to $SIGNAL_STATE_FILE,
// swallows the script and draws nothing.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

int main() {
    std::ifstream status("/proc/self/status");
    std::ofstream out(std::getenv("SIGNAL_STATE_FILE"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) {
            out << line << '\n';
        }
    }
    for (std::string line; std::getline(std::cin, line);) {
    }
    std::cout << "<svg/>\n";
    return 0;
}
