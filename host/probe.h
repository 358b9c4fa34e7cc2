// Finding the rate the instrument really runs at: the rates around 24,000
// bit/s are tried one by one (the port's custom-rate interface), each with
// "S" and "B", and a rate works when the echo of "B" comes back whole. The
// rates that work form a window around the instrument's rate, as far from it
// in ratio on either side (a host too slow by a factor fails where one too
// fast by the same factor does), so its geometric centre is the instrument's
// rate, and its offset from 24,000 bit/s is the DCO's error against 30 MHz.
// Against the emulated board the centre is within 0.1 % of the true rate
// (the edges are found to 0.02 %).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "serial_port.h"

namespace linkping {

// Whether the echo comes back whole at a rate.
using EchoTrial = std::function<bool(unsigned bitsPerSecond)>;

struct ProbeResult {
    bool found = false;
    double low = 0, high = 0;  // the window's edges, bit/s (half-way between a rate that works
                               // and the nearest that does not)
    double centre = 0;         // bit/s
    unsigned tried = 0;        // trials made
    unsigned scanLow = 0, scanHigh = 0;  // the rates the search covered

    double errorPercent() const;  // of the centre against 24,000 bit/s
};

// Scans outward from 24,000 bit/s in steps of 3 % up to 40 % either way until a
// rate works, then walks each edge out in steps of 1 % and halves the last
// step down to 0.02 %. A trial that fails beside one that works is tried once
// more before it counts.
ProbeResult findRateWindow(const EchoTrial& trial);

// The echo trial on an open port: sets the rate, sends "S" and waits for the
// line to fall quiet, then "B", and takes the first byte within `wait`.
EchoTrial portEchoTrial(SerialPort& port, std::chrono::milliseconds wait);

class CheckSignals;
// `trial`, refusing to go on (LinkError) once a signal waits on `signals`.
EchoTrial stoppable(EchoTrial trial, const CheckSignals& signals);

// What the error suggests, one line; and the probe's report, several lines.
std::string rateSuggestion(const ProbeResult& r);
std::string formatProbe(const std::string& device, const ProbeResult& r);

// Whether the error is within the DCO's tolerance after calibration (2.5 %),
// give or take the probe's own 0.1 %.
bool rateWithinTolerance(const ProbeResult& r);

// `linkping --probe DEVICE`: 0 within tolerance, 1 when not (or no echo at
// any rate), 2 for an error on the port.
int runProbe(const std::string& device);

}  // namespace linkping
