// A pseudo-terminal pair for tests: the master held here, the slave's path to
// open (shared by the C++ tests of every part).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace linkping {

struct TestPty {
    int master = -1;
    std::string slave;
    TestPty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        slave = ptsname(master);
    }
    ~TestPty() { close(master); }
    TestPty(const TestPty&) = delete;
    TestPty& operator=(const TestPty&) = delete;
};

}  // namespace linkping
