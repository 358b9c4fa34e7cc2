// Which programs have a terminal device open, found by looking through every
// process's open descriptors in /proc. Nothing is opened: opening a serial
// port raises its modem lines, which resets some boards.
//
// A pseudo-terminal has two ends: a program that holds its master (through
// /dev/ptmx) plays the device behind it, so it is the far end, not a rival
// user. Programs that only hold the slave are the holders.
//
// Only processes whose descriptors we may read are seen: all of them as root,
// our own user's otherwise; `complete` says whether any had to be skipped.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace linkping {

struct PortProcess {
    pid_t pid = 0;
    std::string name;  // the process's command name
};

struct PortUse {
    std::vector<PortProcess> holders;
    std::vector<PortProcess> farEnd;  // pseudo-terminals only
};

class PortHolderScan {
  public:
    // Reads /proc once. Our own process is left out unless `includeSelf`.
    explicit PortHolderScan(bool includeSelf = false);

    // Who has the character device `rdev` open. `ptyIndex` is N for /dev/pts/N,
    // -1 for any other device.
    PortUse useOf(dev_t rdev, int ptyIndex) const;
    bool complete() const { return complete_; }

  private:
    struct OpenDevice {
        PortProcess process;
        dev_t rdev;
        int masterOf;  // pty index when this is a /dev/ptmx descriptor, else -1
    };
    std::vector<OpenDevice> open_;
    bool complete_ = true;
};

}  // namespace linkping
