// Timer32: lazily computed down counters on MCLK.
#include "peripherals/timer32.h"

namespace emu {

namespace {

// Works out two down counters from the cycle clock when they are needed, rather than stepping
// them. Each timer keeps a count, base, and the cycle it belongs to, baseCycle; countNow() derives
// the present count from them, and catchUp() moves both forward and records a zero in ris. A clock
// event is planned only while an enabled interrupt waits for its zero. Register writes end by
// refreshing the lines and planning that event again.
constexpr std::uint32_t kOneShot = 1u << 0;
constexpr std::uint32_t kSize32 = 1u << 1;
constexpr std::uint32_t kIe = 1u << 5;
constexpr std::uint32_t kPeriodic = 1u << 6;
constexpr std::uint32_t kEnable = 1u << 7;

}  // namespace

// Each timer's registers, at kTimerBytes * index. VALUE, RIS and MIS are read-only (a
// write to them is noted), INTCLR reads 0; the state lives in the timer.
template <unsigned Index>
std::vector<chip::RegisterBank<Timer32>::Register> Timer32::timerRegisters() {
    constexpr std::uint32_t at = kTimerBytes * Index;
    return {
        {at + kLoad, 4, 0, 0, 0,
         [](Timer32& t, std::uint32_t) { return t.readRegister(Index, kLoad); },
         [](Timer32& t, std::uint32_t v) { t.writeRegister(Index, kLoad, v); }},
        {at + kValue, 4, 0, 0, 0,
         [](Timer32& t, std::uint32_t) { return t.readRegister(Index, kValue); }},
        {at + kControl, 4, 0, 0, 0,
         [](Timer32& t, std::uint32_t) { return t.readRegister(Index, kControl); },
         [](Timer32& t, std::uint32_t v) { t.writeRegister(Index, kControl, v); }},
        {at + kIntClr, 4, 0, 0, 0, nullptr,
         [](Timer32& t, std::uint32_t v) { t.writeRegister(Index, kIntClr, v); }},
        {at + kRis, 4, 0, 0, 0,
         [](Timer32& t, std::uint32_t) { return t.readRegister(Index, kRis); }, nullptr, true},
        {at + kMis, 4, 0, 0, 0,
         [](Timer32& t, std::uint32_t) { return t.readRegister(Index, kMis); }, nullptr, true},
        {at + kBgLoad, 4, 0, 0, 0,
         [](Timer32& t, std::uint32_t) { return t.readRegister(Index, kBgLoad); },
         [](Timer32& t, std::uint32_t v) { t.writeRegister(Index, kBgLoad, v); }},
    };
}

std::vector<chip::RegisterBank<Timer32>::Register> Timer32::registers() {
    auto all = timerRegisters<0>();
    const auto second = timerRegisters<1>();
    all.insert(all.end(), second.begin(), second.end());
    return all;
}

Timer32::Timer32(Clock& clock, IrqLines lines, UnmodelledNote note)
    : clock_(clock), lines_(lines), bank_("Timer32", note, registers()) {}

Timer32::~Timer32() {
    for (auto& t : timers_) {
        // The event's callback holds this, so it must not outlive the timer.
        if (t.zeroEvent) {
            clock_.cancel(*t.zeroEvent);
        }
    }
}

void Timer32::reset() {
    for (auto& t : timers_) {
        if (t.zeroEvent) {
            clock_.cancel(*t.zeroEvent);
        }
        t = Timer{};
    }
    updateLines();
}

unsigned Timer32::divisor(const Timer& t) const {
    switch ((t.control >> 2) & 3u) {
        case 1:
            return 16;
        case 2:
            return 256;
        default:
            return 1;  // 3 is undefined on the chip; taken as /1
    }
}

std::uint32_t Timer32::maxCount(const Timer& t) const {
    return (t.control & kSize32) ? 0xFFFFFFFFu : 0xFFFFu;
}

std::uint64_t Timer32::elapsedTicks(const Timer& t) const {
    // A disabled or stopped timer gains no ticks however far the clock runs. The division uses the
    // present prescaler, so elapsed ticks must be folded in before the control register changes.
    if (!(t.control & kEnable) || t.stopped) {
        return 0;
    }
    return (clock_.cycles() - t.baseCycle) / divisor(t);
}

// Count after `elapsedTicks` ticks from `base`: down to zero, then reload
// (periodic: LOAD, free-running: the maximum), or stay at zero (one-shot).
std::uint32_t Timer32::countNow(const Timer& t, std::uint64_t* zeros) const {
    const std::uint64_t n = elapsedTicks(t);
    if (zeros) {
        *zeros = 0;
    }
    // Zero is counted when n equals base, but a count that merely starts at zero is not a new one.
    if (n <= t.base) {
        if (zeros && n == t.base && n > 0) {
            *zeros = 1;
        }
        return static_cast<std::uint32_t>(t.base - n);
    }
    if (t.control & kOneShot) {
        if (zeros) {
            *zeros = 1;
        }
        return 0;
    }
    const std::uint64_t reload = (t.control & kPeriodic) ? (t.load & maxCount(t)) : maxCount(t);
    const std::uint64_t after = n - t.base - 1;  // ticks since the first reload
    if (zeros) {
        // Zero is reached at tick `base` (unless it started there), then every reload + 1 ticks.
        *zeros = (t.base > 0 ? 1u : 0u) + (n - t.base) / (reload + 1);
    }
    if (reload == 0) {
        return 0;
    }
    // With base 2, reload 3 and n 7 the count runs 2, 1, 0, 3, 2, 1, 0, 3: after is 4, 4 % 4 is 0
    // and the result is 3, with zeros at 1 + 5 / 4 = 2.
    return static_cast<std::uint32_t>(reload - after % (reload + 1));
}

// Folds whole elapsed ticks into base, keeping the prescaler's phase.
void Timer32::catchUp(Timer& t) {
    const std::uint64_t n = elapsedTicks(t);
    if (n == 0) {
        return;
    }
    std::uint64_t zeros = 0;
    const std::uint32_t now = countNow(t, &zeros);
    // However many zeros went by, they leave one flag; a one-shot also stops, so later cycles add
    // no ticks.
    if (zeros > 0) {
        t.ris = true;
        if (t.control & kOneShot) {
            t.stopped = true;
        }
    }
    t.base = now;
    // Moves by whole ticks: after 40 cycles at /16, n is 2, baseCycle advances 32 and the other 8
    // count towards the next tick.
    t.baseCycle += n * divisor(t);
    t.ticksBeforeBase += n;
}

void Timer32::scheduleZero(unsigned index) {
    Timer& t = timers_[index];
    if (t.zeroEvent) {
        clock_.cancel(*t.zeroEvent);
        t.zeroEvent.reset();
    }
    // With the interrupt disabled or the flag already set, the next zero would change no line, so
    // no event is needed; catchUp() finds the zero at a later access.
    if (!(t.control & kEnable) || !(t.control & kIe) || t.ris || t.stopped) {
        return;
    }
    catchUp(t);
    std::uint64_t ticks = t.base;
    // From zero the next zero is a whole reload away: a periodic LOAD of 3 takes 4 ticks.
    if (ticks == 0) {
        ticks = (t.control & kPeriodic) ? (t.load & maxCount(t)) + 1u : maxCount(t) + 1ull;
    }
    const std::uint64_t target = t.baseCycle + ticks * divisor(t);
    // With base 4 at cycle 1016 and /16 the target is 1080, which is 50 cycles away from cycle
    // 1030. A target already reached waits one cycle.
    const std::uint64_t cycles = target > clock_.cycles() ? target - clock_.cycles() : 1;
    t.zeroEvent = clock_.afterCycles(cycles, [this, index] {
        // The event is spent, so its handle is dropped before scheduleZero() could try to cancel
        // it.
        timers_[index].zeroEvent.reset();
        catchUp(timers_[index]);
        if (timers_[index].ris) {
            updateLines();
        } else {
            scheduleZero(index);  // the clock rate changed on the way: try again
        }
    });
}

void Timer32::updateLines() {
    bool any = false;
    for (unsigned i = 0; i < 2; ++i) {
        Timer& t = timers_[i];
        catchUp(t);
        const bool mis = t.ris && (t.control & kIe);
        lines_.set(i, mis);
        any = any || mis;
    }
    lines_.set(2, any);
}

std::uint32_t Timer32::value(unsigned timer) const {
    return countNow(timers_[timer & 1]);
}

bool Timer32::enabled(unsigned timer) const {
    return (timers_[timer & 1].control & kEnable) != 0;
}

std::uint64_t Timer32::ticksSinceLoad(unsigned timer) const {
    const Timer& t = timers_[timer & 1];
    return t.ticksBeforeBase + elapsedTicks(t);
}

bool Timer32::readIsTimeVarying(std::uint32_t offset) const {
    // Bit 5 picks the timer and the low five bits the register, so 0x24 is register 0x04 at index
    // 1.
    const unsigned index = (offset >> 5) & 1u;
    const std::uint32_t reg = offset & 0x1Fu;
    const Timer& t = timers_[index];
    const bool running = (t.control & kEnable) && !t.stopped;
    return running && (reg == kValue || reg == kRis || reg == kMis);
}

std::uint32_t Timer32::readRegister(unsigned index, std::uint32_t reg) {
    Timer& t = timers_[index];
    switch (reg) {
        case kLoad:
        case kBgLoad:
            return t.load;
        case kValue:
            return countNow(t);
        case kControl:
            return t.control;
        case kRis:
            catchUp(t);
            return t.ris ? 1u : 0u;
        default:  // kMis
            catchUp(t);
            return (t.ris && (t.control & kIe)) ? 1u : 0u;
    }
}

void Timer32::writeRegister(unsigned index, std::uint32_t reg, std::uint32_t value) {
    Timer& t = timers_[index];
    switch (reg) {
        case kLoad:
            // A zero reached under the old count is recorded before the count, tick total and
            // prescaler phase start afresh.
            catchUp(t);
            t.load = value;
            t.base = value & maxCount(t);
            t.baseCycle = clock_.cycles();
            t.ticksBeforeBase = 0;
            t.stopped = false;
            break;
        case kBgLoad:
            t.load = value;
            break;
        case kControl: {
            catchUp(t);
            const std::uint32_t old = t.control;
            t.control = value & 0xEFu;
            const bool prescaleChanged = ((old ^ t.control) & 0x0Cu) != 0;
            const bool started = !(old & kEnable) && (t.control & kEnable);
            // Without a new baseCycle, time spent disabled would count as ticks, or a leftover
            // part of a tick would be measured by the new prescaler.
            if (started || prescaleChanged) {
                t.baseCycle = clock_.cycles();
            }
            if (!(t.control & kSize32)) {
                t.base &= 0xFFFFu;
            }
            break;
        }
        default:  // kIntClr
            // A zero already passed is flagged here and then cleared; otherwise it would come back
            // at the next catch-up.
            catchUp(t);
            t.ris = false;
            break;
    }
    updateLines();
    scheduleZero(index);
}

}  // namespace emu
