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

// CTL holds WDTIS = 4 from reset: 2^15 clocks, SMCLK, watchdog mode, running.
// Its password reads as 0x69 and WDTCNTCL as 0; the hooks store the rest. A
// write narrower or wider than CTL cannot carry the password: on the chip it
// resets.
std::vector<WdtA::Bank::Register> WdtA::registers() {
    return {
        {kCtl, 2, 0x0004, 0, 0, [](WdtA&, std::uint32_t v) { return 0x6900u | (v & 0xF7u); },
         [](WdtA& w, std::uint32_t v) { w.writeCtl(v); }, false, nullptr,
         [](WdtA& w, const Bank::Access& a) {
             char why[120];
             std::snprintf(why, sizeof why, "WDT_A CTL written with a %u-byte access (0x%X)",
                           a.size, a.value);
             w.onReset_(why);
         }},
    };
}

WdtA::WdtA(Clock& clock, const ClockTree& clocks, IrqLines lines, UnmodelledNote note,
           ResetHandler onReset)
    : clock_(clock),
      clocks_(clocks),
      lines_(lines),
      onReset_(std::move(onReset)),
      bank_("WDT_A", note, registers()) {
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
    switch ((ctl() >> 5) & 3u) {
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
    const double cycles = static_cast<double>(1ull << kLog2[ctl() & 7u]);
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
        if (ctl() & kIntervalMode) {
            lines_.set(0, true);
            restart();
            return;
        }
        char why[120];
        std::snprintf(why, sizeof why, "watchdog timeout (WDT_A CTL 0x%04X, never held)",
                      static_cast<unsigned>(ctl()) | 0x6900u);
        onReset_(why);
    });
}

void WdtA::reset() {
    bank_.reset();
    lines_.set(0, false);
    restart();  // the watchdog runs from reset
}

std::uint32_t WdtA::read(std::uint32_t offset, unsigned size) {
    return bank_.read(*this, offset, size);
}

void WdtA::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    bank_.write(*this, offset, size, value);
}

void WdtA::writeCtl(std::uint32_t value) {
    if (((value >> 8) & 0xFFu) != kPassword) {
        char why[120];
        std::snprintf(why, sizeof why, "WDT_A password violation (CTL written with 0x%04X)", value);
        onReset_(why);
        return;
    }
    const bool clearCount = (value & kCountClear) != 0;
    const std::uint32_t old = ctl();
    bank_.store(kCtl, value & 0xF7u);
    if (clearCount || old != ctl()) {
        restart();
    }
}

}  // namespace emu
