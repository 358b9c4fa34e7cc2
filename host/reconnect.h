// --reconnect: when the device goes away mid-run (an adapter unplugged, the
// far end of a pty closed), wait for it to come back under the same name and
// go on, each stretch of the run a segment of its own. The segments' records
// join into one run; the gaps between them are kept with their times.
//
// Only the same device is taken back, never whatever shows up under its name:
// - a USB adapter by its vendor:product and serial number;
// - a pseudo-terminal only through a symlink (such as the emulator's --link)
//   that was created again after the loss (another inode or change time than
//   the one the run began with: a link left behind by a program that died
//   may point at a number the system has since given to another program),
//   with a program holding its far end and no other program holding it;
//   a pseudo-terminal named directly never comes back;
// - an on-board UART or another terminal by its device node.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "measurement.h"
#include "serial_devices.h"
#include "serial_port.h"

namespace linkping {

// What a device is, as far as telling it from another under the same name goes.
struct DeviceIdentity {
    std::string path;
    std::string node;
    DeviceKind kind = DeviceKind::Other;
    std::string vendorId, productId, serial;  // USB
    bool viaLink = false;                     // `path` is a symlink
    ino_t linkInode = 0;
    timespec linkChanged{};   // the symlink's change time
    PortUse use;              // who else has it open, and who plays its far end
    bool useComplete = true;  // every process could be looked into
};

// Looks `path` up now (its node, USB details, symlink, who holds it). Throws
// std::runtime_error when it is no terminal device.
DeviceIdentity identifyDevice(const std::string& path);

// Why `now` is not the device `before` back, in a few words; empty when it is.
std::string refusal(const DeviceIdentity& before, const DeviceIdentity& now);

struct Gap {
    std::chrono::system_clock::time_point from, to;
    double seconds() const { return std::chrono::duration<double>(to - from).count(); }
};

// After a run ended in a LinkError: true when it ended because the device
// went away (its name is gone, or the port is hung up or in error), rather
// than for a fault on a device that is still there.
bool deviceGone(const SerialPort& port);

// Tries to open the device every `every` until it opens, re-resolving its
// name each time (a USB adapter may come back as another /dev name); a
// candidate that is not `same` is not opened, and `refused` is told why, once
// for each new reason. Returns nullptr when a stop request arrives on `stopFd`
// or `until` (the run's end) comes first. `notice` gets the rate notice of the
// port that opened. `same` becomes the device taken back, so that a link left
// behind after a later loss is not taken for one made anew.
std::unique_ptr<SerialPort> waitForDevice(const std::function<std::string()>& resolve,
                                          DeviceIdentity& same, int stopFd,
                                          std::chrono::steady_clock::time_point until,
                                          std::chrono::milliseconds every, std::string& notice,
                                          const std::function<void(const std::string&)>& refused);

// Adds a segment's record to the run's: its round trips and counts add up,
// its last report's number continues the run's.
void appendSegment(RunRecord& run, const RunRecord& segment);

// "link gone 2 times for 12.3 s in all" (no newline).
std::string formatGaps(const std::vector<Gap>& gaps);

}  // namespace linkping
