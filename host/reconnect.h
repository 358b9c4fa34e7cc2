// --reconnect: when the device goes away mid-run (an adapter unplugged, the
// far end of a pty closed), wait for it to come back under the same name and
// go on, each stretch of the run a segment of its own. The segments' records
// join into one run; the gaps between them are kept with their times.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "measurement.h"
#include "serial_port.h"

namespace linkping {

struct Gap {
    std::chrono::system_clock::time_point from, to;
    double seconds() const { return std::chrono::duration<double>(to - from).count(); }
};

// After a run ended in a LinkError: true when it ended because the device
// went away (its name is gone, or the port is hung up or in error), rather
// than for a fault on a device that is still there.
bool deviceGone(const SerialPort& port);

// Tries to open the device every `every` until it opens, re-resolving its
// name each time (a USB adapter may come back as another /dev name). Returns
// nullptr when a stop request arrives on `stopFd` first. `notice` gets the
// rate notice of the port that opened.
std::unique_ptr<SerialPort> waitForDevice(const std::function<std::string()>& resolve, int stopFd,
                                          std::chrono::milliseconds every, std::string& notice);

// Adds a segment's record to the run's: its round trips and counts add up,
// its last report's number continues the run's.
void appendSegment(RunRecord& run, const RunRecord& segment);

// "link gone 2 times for 12.3 s in all" (no newline).
std::string formatGaps(const std::vector<Gap>& gaps);

}  // namespace linkping
