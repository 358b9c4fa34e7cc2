// Stands in for a terminal window that got a pseudo-terminal's number after
// the program that had it died: opens pseudo-terminals until it has
// /dev/pts/N, holds its master and leaves its terminal side to a child (as a
// terminal window and its shell do), says
// "got" (or "missed" when another program took the number first), and
// appends whatever is written into that terminal to FILE until it is killed.
// Usage: pty_squatter N FILE
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pty_squatter N FILE\n");
        return 2;
    }
    const std::string wanted = std::string("/dev/pts/") + argv[1];
    std::vector<int> others;
    int master = -1;
    for (int tries = 0; tries < 1000 && master < 0; ++tries) {
        const int m = posix_openpt(O_RDWR | O_NOCTTY);
        if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
            break;
        }
        if (wanted == ptsname(m)) {
            master = m;
        } else {
            others.push_back(m);
        }
    }
    for (int m : others) {
        close(m);
    }
    if (master < 0) {
        std::printf("missed\n");
        return 3;
    }
    const int terminal = open(wanted.c_str(), O_RDWR | O_NOCTTY);
    if (terminal < 0) {
        std::printf("missed\n");
        return 3;
    }
    if (fork() == 0) {
        // The "shell": holds the terminal side until its parent goes.
        close(master);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;) {
            pause();
        }
    }
    close(terminal);
    std::FILE* out = std::fopen(argv[2], "ab");
    if (out == nullptr) {
        return 2;
    }
    std::printf("got\n");
    std::fflush(stdout);
    char buf[256];
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            std::fwrite(buf, 1, static_cast<std::size_t>(n), out);
            std::fflush(out);
        } else {
            usleep(10000);
        }
    }
}
