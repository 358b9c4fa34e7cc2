// eUSCI_A in UART mode (one instance per module; the board has A2 on the link).
//
// Transmit: a byte written to TXBUF moves to the shift register as soon as it is
// free (TXIFG set again at once) and is framed onto the TX wire at the bit time
// that BRW, MCTLW (UCOS16, UCBRF, UCBRS) and the selected clock define at the
// start of the frame. Receive: the RX wire is sampled with the module's own bit
// timing; a byte lands in the one-byte RXBUF at the end of its stop bit, with
// UCOE if the previous one was not read and UCFE if the stop bit was low.
// Nothing moves while UCSWRST is set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "link.h"
#include "peripheral.h"
#include "peripherals/clock_tree.h"
#include "receiver_events.h"
#include "register_bank.h"

namespace emu {

class EusciA : public Peripheral, public ReceiverEvents {
  public:
    // Register offsets (16-bit registers).
    static constexpr std::uint32_t kCtlw0 = 0x00, kCtlw1 = 0x02, kBrw = 0x06, kMctlw = 0x08,
                                   kStatw = 0x0A, kRxbuf = 0x0C, kTxbuf = 0x0E, kAbctl = 0x10,
                                   kIrctl = 0x12, kIe = 0x1A, kIfg = 0x1C, kIv = 0x1E;

    // tx is driven by the module, rx is sampled by it.
    EusciA(std::string name, Clock& clock, const ClockTree& clocks, IrqLines lines,
           UnmodelledNote note, Wire& tx, Wire& rx);
    ~EusciA() override;

    std::string name() const override { return name_; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void reset() override;
    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    // RXBUF and IV without clearing the flags a read clears.
    std::uint32_t peek(std::uint32_t offset, unsigned size) override;
    // Only RXBUF and IV change flags when read.
    bool readIsPure(std::uint32_t offset, unsigned size) const override;

    // Where the documentation leaves the module's timing open.
    struct Timing {
        bool startAfterBitTime = false;  // a byte written to an idle module starts a bit later
        bool busyFromStartBit = false;   // UCBUSY rises at the start bit, not at the write
        bool rxifgAtStopMiddle = false;  // RXIFG rises in the middle of the stop bit
    };
    void setTiming(const Timing& timing);

    // The pins: while `txConnected` is false the module does not drive the TX
    // wire, while `rxConnected` is false it hears an idle line. Without a gate
    // both are always connected.
    void setPinGates(std::function<bool()> txConnected, std::function<bool()> rxConnected);

    // Trouble on reception, every character that lands in RXBUF (a framing or
    // parity error only when UCRXEIE keeps it) and every start edge dropped as
    // a glitch, as they happen.
    void addReceiveErrorListener(std::function<void(const ReceiveError&)> fn) override {
        errorListeners_.push_back(std::move(fn));
    }
    void addDeliveryListener(std::function<void(const Delivery&)> fn) override {
        deliveryListeners_.push_back(std::move(fn));
    }
    void addGlitchListener(std::function<void(Picos t)> fn) override;

    // Register state, for tests.
    std::uint16_t ifg() const { return ifg_; }
    std::uint16_t statw() const;
    bool inReset() const { return (ctlw0_ & 1) != 0; }
    // Duration of one bit as the registers and the clock define it now (0 if no clock).
    double bitSeconds() const;
    // The frame timing the module uses now (for both directions).
    FrameTiming frameTiming() const;

  private:
    using Bank = chip::RegisterBank<EusciA>;
    static std::vector<Bank::Register> registers();
    // A write that is not one whole register: a word is two, a byte merges with
    // the register's value.
    void writeSplit(const Bank::Access& a);
    std::uint16_t takeRxbuf();
    std::uint16_t vector() const;
    std::uint16_t takeVector();
    FrameTiming computeFrameTiming(double brclkHz) const;
    // The timing of the last frame and what it came from: every character asks
    // again, and the registers and the clock rarely change.
    struct TimingMemo {
        bool valid = false;
        std::uint16_t ctlw0 = 0, brw = 0, mctlw = 0;
        double hz = 0.0;
        FrameTiming timing;
    };
    mutable TimingMemo timingMemo_;
    void enterReset();
    void writeCtlw0(std::uint16_t value);
    void writeTxbuf(std::uint16_t value);
    void startTransmit(std::optional<Picos> at = std::nullopt);
    void frameSent(Picos end);
    void frameReceived(const ReceivedFrame& f);
    double brclkHz() const;
    void updateLine();

    std::string name_;
    Clock& clock_;
    const ClockTree& clocks_;
    IrqLines lines_;
    UnmodelledNote note_;
    Wire& txWire_;
    std::function<bool()> txConnected_, rxConnected_;
    Wire shiftOut_{"shift"};  // the shift register's output; reaches txWire_ through the pin
    std::unique_ptr<UartTransmitter> tx_;
    std::unique_ptr<UartReceiver> rx_;
    std::vector<std::function<void(const ReceiveError&)>> errorListeners_;
    std::vector<std::function<void(const Delivery&)>> deliveryListeners_;
    std::vector<std::function<void(Picos)>> glitchListeners_;

    std::uint16_t ctlw0_ = 0x0001;
    std::uint16_t ctlw1_ = 0x0003;
    std::uint16_t brw_ = 0;
    std::uint16_t mctlw_ = 0;
    std::uint16_t stat_ = 0;  // UCRXERR, UCBRK, UCPE, UCOE, UCFE, UCLISTEN (busy is computed)
    std::uint16_t rxbuf_ = 0;
    std::uint16_t txbuf_ = 0;
    bool txbufFull_ = false;
    bool shiftStuck_ = false;  // a byte in the shift register with no bit clock to send it
    Timing timing_;
    std::optional<Clock::EventId> delayedStart_;  // a byte waiting for the bit clock
    std::uint16_t abctl_ = 0, irctl_ = 0;
    std::uint16_t ie_ = 0;
    std::uint16_t ifg_ = 0x0002;  // UCTXIFG
    Bank bank_;
};

}  // namespace emu
