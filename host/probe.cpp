// The rate search, the echo trial on a port, and what the result suggests.
#include "probe.h"

#include <poll.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>

#include "check_signals.h"
#include "custom_rate.h"
#include "protocol/link.h"

namespace linkping {
namespace {

constexpr double kNominal = protocol::kBitRate;
constexpr double kScanStep = 0.03;
constexpr double kScanReach = 0.40;
constexpr double kWalkStep = 0.01;
constexpr double kResolution = 0.0002;
// The DCO's tolerance after calibration, and how far a UART's sampling
// reaches: beyond it no byte of ten bits survives.
constexpr double kTolerancePercent = 2.5;
constexpr double kProbePercent = 0.1;
constexpr double kLinkMarginPercent = 4.5;
// The DCO at the centre of its range (24 MHz for 30) gives this rate.
constexpr double kUncalibrated = kNominal * 24.0 / 30.0;
constexpr double kUncalibratedSpread = 0.03;

unsigned rateAt(double factor) {
    return static_cast<unsigned>(std::lround(kNominal * factor));
}

using Clock = std::chrono::steady_clock;

// Reads into `buf` until `deadline`; returns the bytes read (0 at the deadline).
std::size_t readBy(SerialPort& port, Clock::time_point deadline, std::span<std::uint8_t> buf) {
    for (;;) {
        if (const std::size_t n = port.readSome(buf); n > 0) {
            return n;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return 0;
        }
        pollfd p{port.fd(), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
    }
}

}  // namespace

double ProbeResult::errorPercent() const {
    return (centre / kNominal - 1.0) * 100.0;
}

bool rateWithinTolerance(const ProbeResult& r) {
    return r.found && std::abs(r.errorPercent()) <= kTolerancePercent + kProbePercent;
}

ProbeResult findRateWindow(const EchoTrial& trial) {
    ProbeResult r;
    r.scanLow = rateAt(1.0 - kScanReach);
    r.scanHigh = rateAt(1.0 + kScanReach);
    auto once = [&](unsigned rate) {
        ++r.tried;
        return trial(rate);
    };
    auto works = [&](unsigned rate) { return once(rate) || once(rate); };

    std::optional<unsigned> start;
    // The last step ends at the reach itself, so the whole range stated is covered.
    for (int k = 0; !start && (k - 1) * kScanStep < kScanReach; ++k) {
        const double offset = std::min(k * kScanStep, kScanReach);
        for (const int sign : {1, -1}) {
            const unsigned rate = rateAt(1.0 + sign * offset);
            if (once(rate)) {
                start = rate;
                break;
            }
            if (k == 0) {
                break;
            }
        }
    }
    if (!start) {
        return r;
    }
    // One edge: walk out from `start` until a rate fails, then halve the step.
    auto edge = [&](int dir) {
        double pass = *start;
        double fail = 0;
        for (;;) {
            const double next = std::round(pass * (1.0 + dir * kWalkStep));
            if (next < r.scanLow || next > r.scanHigh) {
                return dir < 0 ? double(r.scanLow) : double(r.scanHigh);
            }
            if (!works(static_cast<unsigned>(next))) {
                fail = next;
                break;
            }
            pass = next;
        }
        while (std::abs(fail - pass) > std::max(1.0, pass * kResolution)) {
            const double mid = std::round((pass + fail) / 2);
            (works(static_cast<unsigned>(mid)) ? pass : fail) = mid;
        }
        return (pass + fail) / 2;
    };
    r.low = edge(-1);
    r.high = edge(1);
    r.centre = std::sqrt(r.low * r.high);
    r.found = true;
    return r;
}

EchoTrial portEchoTrial(SerialPort& port, std::chrono::milliseconds wait) {
    return [&port, wait](unsigned rate) {
        setCustomRate(port, rate);
        std::array<std::uint8_t, 256> buf{};
        // "S" first: an armed instrument stops; a line under way, or a report
        // for a byte garbled into a digit, runs out before the "B".
        const std::array<std::uint8_t, 1> stop{protocol::kDisarm};
        port.write(stop);
        const auto quietFor = std::chrono::milliseconds(20);
        const auto giveUp = Clock::now() + std::chrono::milliseconds(500);
        while (Clock::now() < giveUp && readBy(port, Clock::now() + quietFor, buf) > 0) {
        }
        port.discardInput();
        const std::array<std::uint8_t, 1> arm{protocol::kArm};
        port.write(arm);
        const std::size_t n = readBy(port, Clock::now() + wait, buf);
        return n > 0 && buf[0] == protocol::kArm;
    };
}

EchoTrial stoppable(EchoTrial trial, const CheckSignals& signals) {
    return [trial = std::move(trial), &signals](unsigned rate) {
        if (signals.pending()) {
            throw LinkError("interrupted");
        }
        return trial(rate);
    };
}

std::string rateSuggestion(const ProbeResult& r) {
    if (!r.found) {
        return "no instrument answers: check the wiring (adapter TX to P3.2, RX to P3.3, GND to "
               "GND, 3.3 V levels), that the board is powered and runs the linkping image, and "
               "that the adapter is the one on the link";
    }
    const double e = r.errorPercent();
    if (rateWithinTolerance(r)) {
        return fmt::format(
            "within the DCO's tolerance after calibration ({} %): the link's rate and the tick "
            "are right to within it",
            kTolerancePercent);
    }
    if (std::abs(r.centre / kUncalibrated - 1.0) <= kUncalibratedSpread) {
        return "near 19200 bit/s: the DCO runs at 24 MHz, the centre of its range: the "
               "calibration data was not used (erased or blank device descriptor) and the image "
               "fell back to the range's centre";
    }
    const bool works = r.low <= kNominal && kNominal <= r.high;
    return fmt::format(
        "off by more than the DCO's tolerance after calibration ({} %): the calibration data "
        "was not used (without it the image tunes with nominal constants), the DCO tuning (its "
        "formula, constants or range) is wrong, or the adapter's own clock is off; {}",
        kTolerancePercent,
        works && std::abs(e) < kLinkMarginPercent ? "24000 bit/s still works, with little margin"
                                                  : "at 24000 bit/s the link does not work");
}

std::string formatProbe(const std::string& device, const ProbeResult& r) {
    std::string s;
    if (!r.found) {
        s += fmt::format("{}: no echo of \"B\" at any rate from {} to {} bit/s ({} trials)\n",
                         device, r.scanLow, r.scanHigh, r.tried);
    } else {
        const double e = r.errorPercent();
        s += fmt::format("{}: echo of \"B\" from {:.0f} to {:.0f} bit/s ({} trials)\n", device,
                         r.low, r.high, r.tried);
        s += fmt::format("rate {:.0f} bit/s (the centre of that window)\n", r.centre);
        s += fmt::format("DCO error {:+.2f} % ({:+.0f} ppm) against 30 MHz\n", e, e * 1e4);
    }
    s += rateSuggestion(r) + "\n";
    return s;
}

int runProbe(const std::string& device) {
    try {
        const CheckSignals signals;
        std::string notice;
        SerialPort port(device, notice);
        if (!notice.empty()) {
            throw LinkError(fmt::format(
                "{}: the probe needs custom rates through termios2, which the driver refuses",
                device));
        }
        fmt::print("PROBE {}: trying rates from {} to {} bit/s with \"S\", \"B\" and the echo\n",
                   device, rateAt(1.0 - kScanReach), rateAt(1.0 + kScanReach));
        std::fflush(stdout);
        const ProbeResult r =
            findRateWindow(stoppable(portEchoTrial(port, std::chrono::milliseconds(250)), signals));
        if (r.found) {
            // Leave the instrument disarmed, told so at its own rate.
            setCustomRate(port, static_cast<unsigned>(std::lround(r.centre)));
            const std::array<std::uint8_t, 1> stop{protocol::kDisarm};
            port.write(stop);
        }
        fmt::print("{}", formatProbe(device, r));
        return rateWithinTolerance(r) ? 0 : 1;
    } catch (const LinkError& e) {
        fmt::print(stderr, "linkping: {}\n", e.what());
        return 2;
    }
}

}  // namespace linkping
