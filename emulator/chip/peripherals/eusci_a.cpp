// eUSCI_A in UART mode: registers, baud-rate generator, framing on the link.
#include "peripherals/eusci_a.h"

#include <bit>
#include <cmath>

namespace emu {

namespace {

// Bits of CTLW0. The format bits k7Bit, kMsb, kPar, kPen and kSpb feed computeFrameTiming, while
// kBrkie and kRxeie decide in frameReceived whether a bad character is kept.
constexpr std::uint16_t kSwrst = 1u << 0;
constexpr std::uint16_t kBrkie = 1u << 4;
constexpr std::uint16_t kRxeie = 1u << 5;
constexpr std::uint16_t kSync = 1u << 8;
constexpr std::uint16_t kModeMask = 3u << 9;
constexpr std::uint16_t kSpb = 1u << 11;
constexpr std::uint16_t k7Bit = 1u << 12;
constexpr std::uint16_t kMsb = 1u << 13;
constexpr std::uint16_t kPar = 1u << 14;
constexpr std::uint16_t kPen = 1u << 15;

// These positions serve both IE and IFG, so the two can be ANDed. Their order is also the priority
// in vector(), where the lowest bit wins.
constexpr std::uint16_t kRxifg = 1u << 0;
constexpr std::uint16_t kTxifg = 1u << 1;
constexpr std::uint16_t kSttifg = 1u << 2;
constexpr std::uint16_t kTxcptifg = 1u << 3;

// Bits of STATW. kBusy is not held in stat_; statw() works it out on each read.
constexpr std::uint16_t kBusy = 1u << 0;
constexpr std::uint16_t kRxerr = 1u << 2;
constexpr std::uint16_t kBrk = 1u << 3;
constexpr std::uint16_t kPe = 1u << 4;
constexpr std::uint16_t kOe = 1u << 5;
constexpr std::uint16_t kFe = 1u << 6;
// Cleared as a group by a read of RXBUF and on entry to reset, which leaves bit 7 of stat_ as it
// was.
constexpr std::uint16_t kErrors = kRxerr | kBrk | kPe | kOe | kFe;

// The register after a write of `size` bytes at `offset`: a byte write changes
// its half only.
std::uint16_t mergeHalf(std::uint16_t old, std::uint32_t offset, unsigned size,
                        std::uint32_t value) {
    // With old = 0x1234 and value = 0xAB, an odd offset gives 0xAB34 and an even one 0x12AB.
    if (size == 1) {
        return (offset & 1u) ? static_cast<std::uint16_t>((old & 0x00FFu) | ((value & 0xFFu) << 8))
                             : static_cast<std::uint16_t>((old & 0xFF00u) | (value & 0xFFu));
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

// The registers live in the model's fields, which the hooks read and write; a
// write other than one whole register goes through writeSplit.
std::vector<EusciA::Bank::Register> EusciA::registers() {
    constexpr auto split = [](EusciA& u, const Bank::Access& a) { u.writeSplit(a); };
    constexpr auto ignored = [](EusciA&, std::uint32_t) {};  // read-only
    // RXBUF and IV have a second, const hook that returns the value without clearing flags. Peeks
    // need it, since the normal read hooks of these two acknowledge the interrupt.
    return {
        {kCtlw0, 2, 0, 0, 0, [](EusciA& u, std::uint32_t) -> std::uint32_t { return u.ctlw0_; },
         [](EusciA& u, std::uint32_t v) { u.writeCtlw0(static_cast<std::uint16_t>(v)); }, false,
         nullptr, split},
        {kCtlw1, 2, 0, 0, 0, [](EusciA& u, std::uint32_t) -> std::uint32_t { return u.ctlw1_; },
         [](EusciA& u, std::uint32_t v) { u.ctlw1_ = static_cast<std::uint16_t>(v); }, false,
         nullptr, split},
        {kBrw, 2, 0, 0, 0, [](EusciA& u, std::uint32_t) -> std::uint32_t { return u.brw_; },
         [](EusciA& u, std::uint32_t v) { u.brw_ = static_cast<std::uint16_t>(v); }, false, nullptr,
         split},
        {kMctlw, 2, 0, 0, 0, [](EusciA& u, std::uint32_t) -> std::uint32_t { return u.mctlw_; },
         [](EusciA& u, std::uint32_t v) { u.mctlw_ = static_cast<std::uint16_t>(v); }, false,
         nullptr, split},
        // UCBUSY is read-only; the error flags and UCLISTEN may be written.
        {kStatw, 2, 0, 0, 0, [](EusciA& u, std::uint32_t) -> std::uint32_t { return u.statw(); },
         [](EusciA& u, std::uint32_t v) {
             u.stat_ = static_cast<std::uint16_t>(v & 0xFEu);
             if (u.stat_ & 0x80u) {
                 u.note_(u.name_ + " STATW.UCLISTEN", kStatw, u.stat_);
             }
         },
         false, nullptr, split},
        {kRxbuf, 2, 0, 0, 0,
         [](EusciA& u, std::uint32_t) -> std::uint32_t { return u.takeRxbuf(); }, ignored, true,
         [](const EusciA& u, std::uint32_t) -> std::uint32_t { return u.rxbuf_; }, split},
        {kTxbuf, 2, 0, 0, 0, [](EusciA& u, std::uint32_t) -> std::uint32_t { return u.txbuf_; },
         [](EusciA& u, std::uint32_t v) {
             // In reset the write is dropped whole: txbuf_ keeps its old value and TXIFG stays
             // set.
             if (!u.inReset()) {
                 u.writeTxbuf(static_cast<std::uint16_t>(v));
             }
         },
         false, nullptr, split},
        {kAbctl, 2, 0, 0, 0, [](EusciA& u, std::uint32_t) -> std::uint32_t { return u.abctl_; },
         [](EusciA& u, std::uint32_t v) {
             u.abctl_ = static_cast<std::uint16_t>(v);
             // The value is kept for reading back but does not enter the frame timing, so a
             // nonzero one is noted.
             if (u.abctl_ != 0) {
                 u.note_(u.name_ + " ABCTL", kAbctl, u.abctl_);
             }
         },
         false, nullptr, split},
        {kIrctl, 2, 0, 0, 0, [](EusciA& u, std::uint32_t) -> std::uint32_t { return u.irctl_; },
         [](EusciA& u, std::uint32_t v) {
             u.irctl_ = static_cast<std::uint16_t>(v);
             if (u.irctl_ != 0) {
                 u.note_(u.name_ + " IRCTL", kIrctl, u.irctl_);
             }
         },
         false, nullptr, split},
        {kIe, 2, 0, 0, 0, [](EusciA& u, std::uint32_t) -> std::uint32_t { return u.ie_; },
         [](EusciA& u, std::uint32_t v) {
             // Enabling an interrupt whose flag is already set raises the line at once.
             u.ie_ = static_cast<std::uint16_t>(v & 0xFu);
             u.updateLine();
         },
         false, nullptr, split},
        {kIfg, 2, 0, 0, 0, [](EusciA& u, std::uint32_t) -> std::uint32_t { return u.ifg_; },
         [](EusciA& u, std::uint32_t v) {
             // Firmware may set flags as well as clear them. This changes the flag bits and the
             // line only; txbufFull_ and rxbuf_ stay as they are.
             u.ifg_ = static_cast<std::uint16_t>(v & 0xFu);
             u.updateLine();
         },
         false, nullptr, split},
        {kIv, 2, 0, 0, 0, [](EusciA& u, std::uint32_t) -> std::uint32_t { return u.takeVector(); },
         ignored, true, [](const EusciA& u, std::uint32_t) -> std::uint32_t { return u.vector(); },
         split},
    };
}

// The parameter name is moved from first, so bank_ is built from the member name_. That relies on
// name_ being declared before bank_ in the class.
EusciA::EusciA(std::string name, Clock& clock, const ClockTree& clocks, IrqLines lines,
               UnmodelledNote note, Wire& tx, Wire& rx)
    : name_(std::move(name)),
      clock_(clock),
      clocks_(clocks),
      lines_(lines),
      note_(note),
      txWire_(tx),
      bank_(name_, note, registers()) {
    // The transmitter drives the internal wire shiftOut_, and each level change is passed on only
    // if the pin gate is open at that moment. The frame itself runs on regardless of the gate.
    shiftOut_.addListener([this](Picos t, bool level) {
        if (!txConnected_ || txConnected_()) {
            txWire_.set(level, t);
        }
    });
    tx_ = std::make_unique<UartTransmitter>(clock_, shiftOut_);
    rx_ = std::make_unique<UartReceiver>(
        clock_, rx,
        [this] {
            // A timing without bit ends tells the receiver that there is no bit clock to sample
            // with.
            if (inReset() || (rxConnected_ && !rxConnected_())) {
                return FrameTiming{};
            }
            return frameTiming();
        },
        [this](const ReceivedFrame& f) { frameReceived(f); });
    // Matches ctlw0_, which starts with UCSWRST set. writeCtlw0 enables the receiver when firmware
    // clears that bit.
    rx_->setEnabled(false);
}

EusciA::~EusciA() {
    // The pending event captures this, so it must not outlive the object.
    if (delayedStart_) {
        clock_.cancel(*delayedStart_);
    }
}

void EusciA::setTiming(const Timing& timing) {
    timing_ = timing;
    // Only this setting belongs to the receiver. The other two are read from timing_ when needed,
    // in statw() and writeTxbuf().
    rx_->setDeliverAtStopMiddle(timing.rxifgAtStopMiddle);
}

void EusciA::addGlitchListener(std::function<void(Picos t)> fn) {
    // One handler is installed with the first listener and serves them all, because it walks the
    // list each time it runs.
    if (glitchListeners_.empty()) {
        rx_->setGlitchHandler([this](Picos t) {
            if (!inReset()) {
                for (auto& listener : glitchListeners_) {
                    listener(t);
                }
            }
        });
    }
    glitchListeners_.push_back(std::move(fn));
}

void EusciA::setPinGates(std::function<bool()> txConnected, std::function<bool()> rxConnected) {
    txConnected_ = std::move(txConnected);
    rxConnected_ = std::move(rxConnected);
}

double EusciA::brclkHz() const {
    // Selections 2 and 3 both give SMCLK. A result of 0 Hz becomes a frame timing with no bit
    // ends, which the callers treat as "no clock".
    switch ((ctlw0_ >> 6) & 3u) {
        case 0:
            return 0.0;  // UCLK: no external clock on this board
        case 1:
            return clocks_.aclkHz();
        default:
            return clocks_.smclkHz();
    }
}

FrameTiming EusciA::frameTiming() const {
    const double hz = brclkHz();
    TimingMemo& m = timingMemo_;
    // The key must hold every input of computeFrameTiming. If that method starts to use another
    // register, add it here, or a stale timing will be returned after a change.
    if (!m.valid || m.ctlw0 != ctlw0_ || m.brw != brw_ || m.mctlw != mctlw_ || m.hz != hz) {
        m = TimingMemo{true, ctlw0_, brw_, mctlw_, hz, computeFrameTiming(hz)};
    }
    return m.timing;
}

FrameTiming EusciA::computeFrameTiming(double hz) const {
    FrameTiming timing;
    timing.format.dataBits = (ctlw0_ & k7Bit) ? 7 : 8;
    timing.format.msbFirst = (ctlw0_ & kMsb) != 0;
    timing.format.parity = (ctlw0_ & kPen) != 0;
    timing.format.evenParity = (ctlw0_ & kPar) != 0;
    timing.format.stopBits = (ctlw0_ & kSpb) ? 2 : 1;
    // The format stays valid, but the empty bitEnds marks the missing clock. startTransmit,
    // bitSeconds and writeTxbuf test for it.
    if (hz <= 0.0) {
        return FrameTiming{timing.format, {}};
    }
    const bool os16 = (mctlw_ & 1u) != 0;
    const unsigned brf = (mctlw_ >> 4) & 0xFu;
    const unsigned brs = (mctlw_ >> 8) & 0xFFu;
    unsigned clocksPerBit = 0;
    // In oversampling mode a bit is 16 * BRW + UCBRF clocks: BRW = 6 and UCBRF = 8 give 16 * 6 + 8
    // = 104.
    if (os16) {
        // BRW of 0 or 1 bypasses the first stage: BRCLK is the oversampling clock.
        clocksPerBit = brw_ <= 1 ? 16u : 16u * brw_ + brf;
    } else {
        // A divisor of 0 counts as 1, so that a bit never has zero length.
        clocksPerBit = brw_ == 0 ? 1u : brw_;
    }
    const double period = 1e12 / hz;
    // The sum is kept in whole clocks and each edge is rounded to picoseconds on its own, so
    // rounding errors do not add up along the frame.
    std::uint64_t total = 0;
    // UCBRS is applied from its top bit down, the start bit taking bit 7, and
    // again from bit 7 after eight bits: the order in which the published table
    // of UCBRS values for each fraction of the divisor keeps every bit edge
    // within a clock period of where it belongs.
    for (unsigned k = 0; k < timing.format.frameBits(); ++k) {
        // A set UCBRS bit lengthens its bit by one clock. With 104 clocks per bit and UCBRS = 0x20
        // (bit 5, so k = 2), the bits end at 104, 208, 313 and 417 clocks.
        total += clocksPerBit + ((brs >> (7 - k % 8)) & 1u);
        timing.bitEnds.push_back(
            static_cast<Picos>(std::llround(static_cast<double>(total) * period)));
    }
    return timing;
}

double EusciA::bitSeconds() const {
    // This is the length of the start bit, including its extra clock if bit 7 of UCBRS is set, and
    // not an average over the frame.
    const FrameTiming t = frameTiming();
    return t.bitEnds.empty() ? 0.0 : secondsFromPicos(t.bitEnds[0]);
}

std::uint16_t EusciA::statw() const {
    // A byte in TXBUF counts as busy even before its frame starts, unless busyFromStartBit is set;
    // then only a running frame does. A stuck byte keeps the module busy until reset.
    const bool waiting = txbufFull_ && !(timing_.busyFromStartBit && !tx_->busy());
    const bool busy = tx_->busy() || waiting || shiftStuck_ || rx_->busy();
    return static_cast<std::uint16_t>(stat_ | (busy ? kBusy : 0u));
}

void EusciA::updateLine() {
    // The line is a level: high while an enabled flag is set. Code that changes ifg_ or ie_ has to
    // call this afterwards.
    lines_.set(0, (ifg_ & ie_ & 0xFu) != 0);
}

void EusciA::enterReset() {
    // A delayed start left pending would begin a frame while the module is held in reset.
    if (delayedStart_) {
        clock_.cancel(*delayedStart_);
        delayedStart_.reset();
    }
    tx_->abort();
    txbufFull_ = false;
    shiftStuck_ = false;
    rx_->setEnabled(false);
    // Only the receive and transmit enables are dropped; the other two stay. TXIFG is set because
    // the buffer is now empty, while RXIFG goes with the unread character.
    ie_ = static_cast<std::uint16_t>(ie_ & ~(kRxifg | kTxifg));
    ifg_ = static_cast<std::uint16_t>((ifg_ & ~kRxifg) | kTxifg);
    stat_ = static_cast<std::uint16_t>(stat_ & ~kErrors);
    updateLine();
}

void EusciA::reset() {
    // enterReset stops the activity in progress. It keeps part of IE, IFG and STATW, as a software
    // reset does, so the lines after it set the full reset values.
    ctlw0_ = 0x0001;
    enterReset();
    ctlw1_ = 0x0003;
    brw_ = mctlw_ = 0;
    stat_ = 0;
    rxbuf_ = txbuf_ = 0;
    abctl_ = irctl_ = 0;
    ie_ = 0;
    ifg_ = kTxifg;
    updateLine();
}

// Moves the byte from TXBUF to the shift register. frameSent passes the end of the previous frame
// as the start time; other callers pass none.
void EusciA::startTransmit(std::optional<Picos> at) {
    const std::uint16_t data = txbuf_;
    // The buffer is released before the clock is checked, so firmware can write one more byte even
    // if this one never leaves.
    txbufFull_ = false;
    ifg_ |= kTxifg;
    updateLine();
    // The timing is fixed here for the whole frame; later register writes affect the next one.
    const FrameTiming timing = frameTiming();
    if (timing.bitEnds.empty()) {
        // No bit clock: the byte sits in the shift register for good.
        shiftStuck_ = true;
        return;
    }
    // The frame's end sets TXIFG or UCTXCPTIFG and clears UCBUSY. Reads see that at
    // their own cycle whenever it runs; only an enabled transmit interrupt needs
    // the processor stopped at the exact instruction.
    const Clock::Effect endEffect = (ie_ & (kTxifg | kTxcptifg)) != 0
                                        ? Clock::Effect::mayInterrupt
                                        : Clock::Effect::registersOnly;
    tx_->send(
        data, timing, [this](Picos end) { frameSent(end); }, at, endEffect);
}

void EusciA::frameSent(Picos end) {
    // UCTXCPTIFG is set only when no byte is waiting, so it marks the end of a run of frames and
    // not of each frame.
    if (txbufFull_) {
        startTransmit(end);  // back to back, no gap
        return;
    }
    ifg_ |= kTxcptifg;
    updateLine();
}

void EusciA::frameReceived(const ReceivedFrame& f) {
    if (inReset()) {
        return;
    }
    // The error flags are set before the decision to keep the character, so a dropped one still
    // leaves its trace in STATW.
    if (f.framingError) {
        stat_ |= kFe;
    }
    if (f.parityError) {
        stat_ |= kPe;
    }
    if (f.breakCondition) {
        stat_ |= kBrk;
    }
    const bool erroneous = f.framingError || f.parityError;
    if (erroneous) {
        stat_ |= kRxerr;
    }
    const unsigned mask = (ctlw0_ & k7Bit) ? 0x7Fu : 0xFFu;
    // Erroneous characters and breaks are kept only when their interrupt enable asks for them.
    const bool keep =
        !((erroneous && !(ctlw0_ & kRxeie)) || (f.breakCondition && !(ctlw0_ & kBrkie)));
    auto tell = [&](ReceiveError::Kind kind, unsigned byte, bool kept) {
        for (auto& fn : errorListeners_) {
            fn(ReceiveError{kind, static_cast<std::uint8_t>(byte), kept, f.time});
        }
    };
    // One character gives at most one of these reports, with break before framing before parity,
    // although several flags may be set for it.
    if (f.breakCondition) {
        tell(ReceiveError::Kind::breakCondition, f.data & mask, keep);
    } else if (f.framingError) {
        tell(ReceiveError::Kind::framing, f.data & mask, keep);
    } else if (f.parityError) {
        tell(ReceiveError::Kind::parity, f.data & mask, keep);
    }
    if (!keep) {
        return;
    }
    // RXIFG still set means that the previous character was not read. The report carries that old
    // byte, so it must come before rxbuf_ is overwritten; the new character is the one that stays.
    if (ifg_ & kRxifg) {
        stat_ |= kOe | kRxerr;
        tell(ReceiveError::Kind::overrun, rxbuf_, true);
    }
    // Buffer, flag and line are updated before the listeners run, so a listener that looks at the
    // registers finds the new character.
    rxbuf_ = static_cast<std::uint16_t>(f.data & mask);
    ifg_ |= kRxifg;
    updateLine();
    for (auto& fn : deliveryListeners_) {
        fn(Delivery{static_cast<std::uint8_t>(rxbuf_), erroneous, f.start, f.time});
    }
}

std::uint32_t EusciA::read(std::uint32_t offset, unsigned size) {
    return bank_.read(*this, offset, size);
}

bool EusciA::readIsPure(std::uint32_t offset, unsigned size) const {
    return bank_.pure(offset, size);
}

std::uint32_t EusciA::peek(std::uint32_t offset, unsigned size) {
    return bank_.peek(*this, offset, size);
}

void EusciA::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    bank_.write(*this, offset, size, value);
}

void EusciA::writeSplit(const Bank::Access& a) {
    // The low half goes first: 0x00030001 written at offset 0 puts 1 into CTLW0 and then 3 into
    // CTLW1.
    if (a.size == 4) {
        bank_.write(*this, a.offset, 2, a.value & 0xFFFFu);
        bank_.write(*this, a.offset + 2, 2, a.value >> 16);
        return;
    }
    const std::uint32_t reg = a.offset & ~1u;
    // The old value is peeked and not read, because a read of RXBUF or IV would clear flags. The
    // merged value then goes back as one whole register, which reaches the normal write hook.
    const auto old = static_cast<std::uint16_t>(bank_.peek(*this, reg, 2));
    bank_.write(*this, reg, 2, mergeHalf(old, a.offset, a.size, a.value));
}

std::uint16_t EusciA::takeRxbuf() {
    // Reading the character acknowledges it: RXIFG and the error flags go together, and the next
    // character no longer counts as an overrun.
    ifg_ = static_cast<std::uint16_t>(ifg_ & ~kRxifg);
    stat_ = static_cast<std::uint16_t>(stat_ & ~kErrors);
    updateLine();
    return rxbuf_;
}

// 2 * (flag + 1) for the lowest pending enabled flag of the four.
std::uint16_t EusciA::vector() const {
    // If TXIFG (bit 1) and UCTXCPTIFG (bit 3) are pending, the lowest is bit 1 and the result is 2
    // * (1 + 1) = 4. With nothing pending it is 0.
    const auto pending = static_cast<std::uint16_t>(ifg_ & ie_ & 0xFu);
    return pending != 0 ? static_cast<std::uint16_t>(2 * (std::countr_zero(pending) + 1)) : 0;
}

std::uint16_t EusciA::takeVector() {
    const std::uint16_t v = vector();
    if (v != 0) {
        // Reverses the formula of vector(): 4 / 2 - 1 = 1 clears TXIFG. Other pending flags stay
        // set and keep the line high for the next read.
        ifg_ = static_cast<std::uint16_t>(ifg_ & ~(1u << (v / 2 - 1)));
        updateLine();
    }
    return v;
}

void EusciA::writeCtlw0(std::uint16_t value) {
    // Taken before the new value is stored, since only a change of UCSWRST acts. Writing 1 over 1
    // just updates the configuration.
    const bool wasReset = inReset();
    ctlw0_ = value;
    if ((ctlw0_ & kSync) || (ctlw0_ & kModeMask)) {
        note_(name_ + " CTLW0 (synchronous or multiprocessor mode)", kCtlw0, ctlw0_);
    }
    if (!wasReset && inReset()) {
        enterReset();
    } else if (wasReset && !inReset()) {
        rx_->setEnabled(true);
    }
}

void EusciA::writeTxbuf(std::uint16_t value) {
    txbuf_ = static_cast<std::uint16_t>(value & 0xFFu);
    txbufFull_ = true;
    ifg_ = static_cast<std::uint16_t>(ifg_ & ~kTxifg);
    updateLine();
    // The byte stays in txbuf_ for now. frameSent or the pending delayed start picks it up later;
    // a stuck shift register holds it until reset.
    if (tx_->busy() || shiftStuck_ || delayedStart_) {
        return;
    }
    // Without a bit clock there is no bit time to wait for, so startTransmit runs at once and
    // marks the byte as stuck.
    const Picos wait =
        timing_.startAfterBitTime && !frameTiming().bitEnds.empty() ? frameTiming().bitEnds[0] : 0;
    if (wait == 0) {
        startTransmit();
        return;
    }
    // The transfer to the shift register waits for the bit clock. It sets
    // TXIFG, which only an enabled transmit interrupt makes urgent.
    delayedStart_ = clock_.at(
        clock_.now() + wait,
        [this] {
            // The event has fired, so its id must be dropped first. While delayedStart_ is set,
            // writeTxbuf takes a start to be pending and begins none.
            delayedStart_.reset();
            startTransmit();
        },
        (ie_ & kTxifg) != 0 ? Clock::Effect::mayInterrupt : Clock::Effect::registersOnly);
}

}  // namespace emu
