// The measuring run: the link opened, then the session in segments, one
// unless --reconnect finds the device gone and it comes back.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "live_observer.h"
#include "live_view.h"
#include "measurement.h"
#include "reconnect.h"
#include "serial_port.h"
#include "session.h"
#include "signal_watch.h"

namespace linkping {

// The port, and the stop signals watched while it is in use.
struct Link {
    std::unique_ptr<SerialPort> port;
    DeviceIdentity identity;  // with --reconnect: what may come back
    std::optional<SignalWatch> signals;
};

// Takes the stop signals from before the port is opened, so that none goes
// by unseen while the run starts; then opens `device`, with `reconnect` notes
// who it is, and tells the port's rate notice. Throws std::exception.
void openLink(const std::string& device, bool reconnect, Link& link);

struct RunPlan {
    std::string device;
    std::string deviceSerial;  // the device is looked up by it again after a loss
    bool reconnect = false;
    bool quiet = false;  // no opening line
    SessionOptions session;
};

struct RunOutcome {
    int status = 0;  // kExitError when the run ended in an error (told on the view)
    RunRecord run;   // the segments' records joined
    std::vector<Gap> gaps;
    std::chrono::steady_clock::time_point start;
};

// Runs the session over `link` until it ends, segment after segment while
// --reconnect takes the device back within the run's count and duration.
RunOutcome runSegments(const RunPlan& plan, Link& link, LiveView& view, LiveObserver& observer);

// Ends the live view and times the run. A failure the view met makes the
// status an error (told). Returns the run's end.
std::chrono::system_clock::time_point finishRun(LiveView& view, RunOutcome& outcome);

}  // namespace linkping
