// Watchdog: password check, hold bit, and the timeout that resets an unheld chip.
#include "peripherals/wdt_a.h"

#include <cstdio>

namespace emu {

namespace {

constexpr std::uint16_t kHold = 1u << 7;
constexpr std::uint16_t kIntervalMode = 1u << 4;
constexpr std::uint16_t kCountClear = 1u << 3;
constexpr std::uint16_t kPassword = 0x5A;

}  // namespace

WdtA::WdtA(Clock& clock, const ClockTree& clocks, IrqLines lines, UnmodelledNote note,
           ResetHandler onReset)
    : clock_(clock), clocks_(clocks), lines_(lines), note_(note), onReset_(std::move(onReset)) {
    restart();
}

WdtA::~WdtA() {
    if (expiry_) {
        clock_.cancel(*expiry_);
    }
}

// Length of the interval in force: 2^(31 - 2 * ...) per WDTIS, of the selected clock.
Picos WdtA::interval() const {
    static constexpr unsigned kLog2[] = {31, 27, 23, 19, 15, 13, 9, 6};
    double hz = 0.0;
    switch ((ctl_ >> 5) & 3u) {
        case 0:
            hz = clocks_.smclkHz();
            break;
        case 1:
            hz = clocks_.aclkHz();
            break;
        case 2:
            hz = 9400.0;
            break;  // VLO
        default:
            hz = 32768.0;
            break;  // BCLK
    }
    if (hz <= 0.0) {
        return 0;
    }
    const double cycles = static_cast<double>(1ull << kLog2[ctl_ & 7u]);
    return picosFromSeconds(cycles / hz);
}

void WdtA::restart() {
    if (expiry_) {
        clock_.cancel(*expiry_);
        expiry_.reset();
    }
    const Picos span = interval();
    if (held() || span == 0) {
        return;
    }
    expiry_ = clock_.after(span, [this] {
        expiry_.reset();
        if (ctl_ & kIntervalMode) {
            lines_.set(0, true);
            restart();
            return;
        }
        char why[120];
        std::snprintf(why, sizeof why, "watchdog timeout (WDT_A CTL 0x%04X, never held)",
                      static_cast<unsigned>(ctl_) | 0x6900u);
        onReset_(why);
    });
}

void WdtA::reset() {
    ctl_ = 0x0004;
    lines_.set(0, false);
    restart();  // the watchdog runs from reset
}

std::uint32_t WdtA::read(std::uint32_t offset, unsigned size) {
    if (offset == kCtl && size == 2) {
        return 0x6900u | (ctl_ & 0xF7u);  // password reads as 0x69, WDTCNTCL as 0
    }
    if (offset == kCtl && size == 1) {
        return ctl_ & 0xF7u;
    }
    if (offset == kCtl + 1 && size == 1) {
        return 0x69u;
    }
    return 0;
}

void WdtA::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    if (offset != kCtl || size != 2) {
        if (offset == kCtl || offset == kCtl + 1) {
            // A byte write cannot carry the password: on the chip it resets.
            char why[120];
            std::snprintf(why, sizeof why, "WDT_A CTL written with a %u-byte access (0x%X)", size,
                          value);
            onReset_(why);
            return;
        }
        note_(name(), offset, value);
        return;
    }
    if (((value >> 8) & 0xFFu) != kPassword) {
        char why[120];
        std::snprintf(why, sizeof why, "WDT_A password violation (CTL written with 0x%04X)", value);
        onReset_(why);
        return;
    }
    const bool clearCount = (value & kCountClear) != 0;
    const std::uint16_t old = ctl_;
    ctl_ = static_cast<std::uint16_t>(value & 0xF7u);
    if (clearCount || old != ctl_) {
        restart();
    }
}

}  // namespace emu
