// Board assembly: which model sits where on the bus, which line it raises,
// and how the pins reach the link, the button and the LED.
#include "board.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

namespace emu {
namespace {

std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

Gpio::PowerUp portsAtPowerUp(const Silicon& s, std::mt19937_64& random) {
    Gpio::PowerUp p;
    for (unsigned k = 0; k < Gpio::kPorts; ++k) {
        p.ies[k] = powerUpByte(s.ies[k], random);
        p.out[k] = powerUpByte(s.out[k], random);
    }
    p.pullupRise = s.pullupRise;
    return p;
}

// The information memory: erased, but for the device descriptor, whose
// clock-system calibration words the corner may leave erased or zero.
// The DCO's error as the image meets it: after calibration the corner's residual
// error; without the calibration words also the chip's distance from nominal.
double dcoErrorPercent(const Silicon& s) {
    if (s.tlv == Silicon::Tlv::Factory) {
        return s.dcoErrorPercent;
    }
    return ((1.0 + s.dcoErrorPercent / 100.0) * (1.0 + s.uncalibratedErrorPercent / 100.0) - 1.0) *
           100.0;
}

std::vector<std::uint8_t> informationMemory(Silicon::Tlv tlvCorner) {
    std::vector<std::uint8_t> info(chip::kInformation.size, 0xFF);
    const std::size_t at = chip::kDescriptor.base - chip::kInformation.base;
    const std::vector<std::uint8_t> tlv = ClockSystem::tlvImage();
    std::memcpy(info.data() + at, tlv.data(), std::min(tlv.size(), info.size() - at));
    if (tlvCorner != Silicon::Tlv::Factory) {
        const std::uint8_t fill = tlvCorner == Silicon::Tlv::Erased ? 0xFF : 0x00;
        std::fill(
            info.begin() + static_cast<std::ptrdiff_t>(at + ClockSystem::kTlvCsCalTag),
            info.begin() + static_cast<std::ptrdiff_t>(at + ClockSystem::kTlvDcoErConstKRsel5 + 4),
            fill);
    }
    return info;
}

}  // namespace

Board::Board(Options options)
    : random_(options.silicon.seed),
      limit_([this, warn = options.warn, allow = options.allowLimits](const std::string& text) {
          if (allow) {
              warn(text);
          } else {
              cpu_->raiseFault(Fault::Kind::Limit,
                               text + " (the chip's limit; --allow-limits only warns)");
          }
      }),
      scs_(std::make_unique<SystemControl>(note(chip::kSystemControl))),
      cpu_(std::make_unique<Cpu>(clock_, *scs_)),
      bus_(std::make_unique<Bus>(cpu_->engine(), *cpu_, unmodelled_)),
      cs_(std::make_unique<ClockSystem>(clock_, note(chip::kClockSystem))),
      pcm_(std::make_unique<Pcm>(clock_,
                                 Pcm::Transition{options.silicon.pmr, options.silicon.pmrBusyDelay,
                                                 options.silicon.pmrRefuse},
                                 *cs_, note(chip::kPcm), limit_)),
      flctl_(std::make_unique<Flctl>(*cs_, *pcm_, note(chip::kFlashController), limit_)),
      wdt_(std::make_unique<WdtA>(
          clock_, *cs_, IrqLines(*scs_, chip::kWatchdog), note(chip::kWatchdog),
          [this](const std::string& why) {
              cpu_->raiseFault(Fault::Kind::Reset, "watchdog reset: " + why);
          })),
      sysctl_(std::make_unique<SysCtl>(note(chip::kSysCtl))),
      gpio_(std::make_unique<Gpio>(clock_, IrqLines(*scs_, chip::kPorts), note(chip::kPorts),
                                   portsAtPowerUp(options.silicon, random_))),
      timer32_(
          std::make_unique<Timer32>(clock_, IrqLines(*scs_, chip::kTimer32), note(chip::kTimer32))),
      uart_(std::make_unique<EusciA>(std::string(chip::kUart.name), clock_, *cs_,
                                     IrqLines(*scs_, chip::kUart), note(chip::kUart),
                                     link_.txDriven, link_.rx)),
      farEnd_(std::make_unique<FarEndPort>(clock_, link_)),
      button_(*gpio_, kButtonPort, kButtonPin) {
    unmodelled_.setQuiet(options.quietUnmodelled);
    cpu_->setIdleSkip(options.idleSkip);
    singleStep_ = options.singleStep;
    flctl_->onWaitStates(
        [this](unsigned bank, unsigned waits) { cpu_->setFlashWaitStates(bank, waits); });
    cs_->setDcoError(dcoErrorPercent(options.silicon));
    cs_->setLimitReport(limit_);
    uart_->setTiming({options.silicon.txStart == Silicon::TxStart::OneBit,
                      options.silicon.busy == Silicon::Busy::AtStartBit,
                      options.silicon.rxifg == Silicon::RxIfg::StopMid});
    farEnd_->setClockError(options.silicon.farBaudPercent);

    // Erased flash and information memory read as ones; the device descriptor
    // lies inside the information memory.
    for (const chip::Block& b : chip::kMemoryMap) {
        if (b.kind == chip::Kind::Flash) {
            bus_->mapMemory(b, false, true, std::vector<std::uint8_t>(b.size, 0xFF));
        } else if (b.kind == chip::Kind::Information) {
            bus_->mapMemory(b, false, false, informationMemory(options.silicon.tlv));
        } else if (b.kind == chip::Kind::Sram) {
            std::vector<std::uint8_t> sram;
            if (options.silicon.sram == Silicon::Fill::Random) {
                sram.resize(b.size);
                for (auto& byte : sram) {
                    byte = static_cast<std::uint8_t>(random_());
                }
            }
            bus_->mapMemory(b, true, true, sram);
        }
    }
    cpu_->attachBus(*bus_);
    if (options.directStores) {
        cpu_->useDirectStores(chip::kSram.base, chip::kSram.size, kUnmappedPage);
    }

    for (const chip::Block& b : chip::kMemoryMap) {
        if (b.kind == chip::Kind::Space) {
            bus_->mapPeripheralSpace(b);
        } else if (b.kind == chip::Kind::Model) {
            bus_->attach(modelAt(b), b);
        }
    }

    // The link reaches the module only through P3.3 (TX) and P3.2 (RX) set to it.
    uart_->setPinGates([this] { return gpio_->moduleFunction(3, 3); },
                       [this] { return gpio_->moduleFunction(3, 2); });

    scs_->onResetRequest([this] {
        cpu_->raiseFault(Fault::Kind::Reset,
                         "the firmware requested a system reset (AIRCR.SYSRESETREQ)");
    });
    bus_->setTap([this](const Bus::Access& a) {
        if (recording_ && (a.write || !writesOnly_)) {
            accesses_.push_back({clock_.now(), clock_.cycles(), a.address, a.size, a.value, a.write,
                                 a.model != nullptr ? a.model->name() : std::string()});
        }
    });
}

Board::~Board() = default;

Peripheral& Board::modelAt(const chip::Block& block) {
    for (Peripheral* model : std::initializer_list<Peripheral*>{
             scs_.get(), sysctl_.get(), cs_.get(), pcm_.get(), flctl_.get(), wdt_.get(),
             gpio_.get(), timer32_.get(), uart_.get()}) {
        if (model->name() == block.name) {
            return *model;
        }
    }
    throw std::logic_error("no model on the board for " + std::string(block.name));
}

bool Board::load(const ElfImage& image, std::string& error) {
    auto inside = [](std::uint32_t a, std::uint32_t n, std::uint32_t base, std::uint32_t size) {
        return a >= base && n <= size && a - base <= size - n;
    };
    for (const ElfSegment& s : image.segments()) {
        if (s.bytes.empty()) {
            continue;
        }
        const auto n = static_cast<std::uint32_t>(s.bytes.size());
        if (!inside(s.physAddr, n, chip::kFlash.base, chip::kFlash.size) &&
            !inside(s.physAddr, n, chip::kSram.base, chip::kSram.size)) {
            error = "a segment at " + hex32(s.physAddr) +
                    " lies outside the MSP432P401R's flash "
                    "and SRAM: not an image for this board";
            return false;
        }
        if (!cpu_->writeMemory(s.physAddr, s.bytes.data(), s.bytes.size())) {
            error = "cannot load the segment at " + hex32(s.physAddr);
            return false;
        }
    }
    const auto sp = readWord(0), reset = readWord(4);
    if (!sp || !reset || !inside(*sp - 4, 4, chip::kSram.base, chip::kSram.size) ||
        !inside(*reset & ~1u, 2, chip::kFlash.base, chip::kFlash.size) || (*reset & 1) == 0) {
        error =
            "no Cortex-M vector table at address 0 (initial SP in SRAM, Thumb reset vector "
            "in flash)";
        return false;
    }
    symbols_ = image.symbols();
    if (auto h = image.symbol("Default_Handler")) {
        cpu_->setTrapHandler(h->value & ~1u);
    }
    if (!cpu_->reset()) {
        error = "cannot read the vector table";
        return false;
    }
    return true;
}

bool Board::reset() {
    // The clock system first: the watchdog restarts at the reset clock rates.
    for (Peripheral* model : std::initializer_list<Peripheral*>{
             cs_.get(), pcm_.get(), flctl_.get(), sysctl_.get(), wdt_.get(), gpio_.get(),
             timer32_.get(), uart_.get(), scs_.get()}) {
        model->reset();
    }
    return cpu_->reset();
}

Cpu::Stop Board::runUntil(Picos t, const std::function<bool()>& done) {
    if (supervisor_ != nullptr) {
        return supervisor_->run(t, done);
    }
    return singleStep_ ? runStepped(t, done) : cpu_->run(t, done);
}

Cpu::Stop Board::runStepped(Picos t, const std::function<bool()>& done) {
    // In the order of the core's run loop: events due, the condition, the end.
    for (;;) {
        if (cpu_->fault()) {
            return Cpu::Stop::Fault;
        }
        clock_.runDue();
        if (done && done()) {
            return Cpu::Stop::Condition;
        }
        if (clock_.now() >= t) {
            return Cpu::Stop::Deadline;
        }
        if (cpu_->step(1) == Cpu::Stop::Fault) {
            return Cpu::Stop::Fault;
        }
    }
}

Cpu::Stop Board::runFor(Picos d, const std::function<bool()>& done) {
    return runUntil(clock_.now() + d, done);
}

std::optional<std::uint32_t> Board::symbolAddress(const std::string& name) const {
    for (const ElfSymbol& s : symbols_) {
        if (s.name == name) {
            return s.value;
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> Board::symbolSize(const std::string& name) const {
    for (const ElfSymbol& s : symbols_) {
        if (s.name == name) {
            return s.size;
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> Board::readWord(std::uint32_t address) const {
    std::uint32_t v = 0;
    if (!cpu_->readMemory(address, &v, 4)) {
        return std::nullopt;
    }
    return v;
}

std::optional<std::uint32_t> Board::readSymbol(const std::string& name) const {
    for (const ElfSymbol& s : symbols_) {
        if (s.name == name && (s.size == 1 || s.size == 2 || s.size == 4)) {
            std::uint32_t v = 0;
            if (!cpu_->readMemory(s.value, &v, s.size)) {
                return std::nullopt;
            }
            return v;
        }
    }
    return std::nullopt;
}

}  // namespace emu
