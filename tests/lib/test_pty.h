// A pseudo-terminal pair for tests: the master held here, the slave's path to
// open; and a child process that holds a descriptor or a path open (shared by
// the C++ tests of every part).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

extern char** environ;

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

// A "sleep" child with `fd` as its standard input, or `path` opened there,
// until the object goes.
struct HoldingChild {
    pid_t pid = -1;
    HoldingChild(int fd, const std::string& path) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (fd >= 0) {
            posix_spawn_file_actions_adddup2(&fa, fd, STDIN_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, path.c_str(), O_RDONLY | O_NOCTTY,
                                             0);
        }
        char arg0[] = "sleep", arg1[] = "60";
        char* argv[] = {arg0, arg1, nullptr};
        posix_spawnp(&pid, "sleep", &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
    }
    ~HoldingChild() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;
    // The child has `node` open once its standard input is no longer ours.
    bool waitOpen(const std::string& node) const {
        const auto fd0 = "/proc/" + std::to_string(pid) + "/fd/0";
        for (int i = 0; i < 500; ++i) {
            std::error_code ec;
            if (std::filesystem::read_symlink(fd0, ec) == node) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

}  // namespace linkping
