// The emulated LaunchPad: the MSP432P401R (core, memory map, system control
// space, the peripheral models) plus what is wired to it on the board: the
// link's two wires with the far end's UART, the button S1 on P1.1 and the LED
// on P2.1. Loads a firmware image and runs it; the C++ API is what tests and
// the program drive it with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus.h"
#include "button.h"
#include "chip/memory_map.h"
#include "clock.h"
#include "cpu.h"
#include "elf_image.h"
#include "link.h"
#include "peripherals/cs.h"
#include "peripherals/eusci_a.h"
#include "peripherals/flctl.h"
#include "peripherals/gpio.h"
#include "peripherals/pcm.h"
#include "peripherals/sysctl.h"
#include "peripherals/timer32.h"
#include "peripherals/wdt_a.h"
#include "scs.h"
#include "silicon.h"

namespace emu {

// Runs the core on the board's behalf while a debugger is connected, so that
// it can stop and resume it (debug/).
class RunSupervisor {
  public:
    virtual ~RunSupervisor() = default;
    virtual Cpu::Stop run(Picos until, const std::function<bool()>& done) = 0;
};

class Board {
  public:
    struct Options {
        bool idleSkip = true;
        bool quietUnmodelled = false;  // keep unmodelled writes off standard error
        Warning warn = warnOnStderr;
        // Where the documentation leaves the chip open, the value this board takes.
        Silicon silicon = {};
        // Running the chip outside its limits (clock against core voltage, flash
        // wait states, DCO range) is a fault of the image; with this only a warning.
        bool allowLimits = false;
        // Runs go one instruction at a time (the core's single steps): a slow
        // reference for the block runs and the idle skip.
        bool singleStep = false;
        // Guest stores to code-free SRAM pages skip Unicorn's slow path (direct_stores.h).
        bool directStores = true;
    };
    // One peripheral access, when recording is on.
    struct AccessRecord {
        Picos time;
        std::uint64_t cycle;
        std::uint32_t address;
        unsigned size;
        std::uint32_t value;
        bool write;
        std::string model;  // empty: no model there
    };

    // Nothing is ever mapped here; the emulator borrows it for a moment.
    static constexpr std::uint32_t kUnmappedPage = chip::kBorrowedBase;
    // The board's pins.
    static constexpr unsigned kLedPort = 2, kLedPin = 1;
    static constexpr unsigned kButtonPort = 1, kButtonPin = 1;

    Board() : Board(Options{}) {}
    explicit Board(Options options);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Puts the image's loadable segments at their load addresses, learns where
    // Default_Handler is, and resets the core. On failure sets a one-line error.
    bool load(const ElfImage& image, std::string& error);

    // Runs until device time t, until `done` holds (asked after clock events), or a fault.
    Cpu::Stop runUntil(Picos t, const std::function<bool()>& done = {});
    // The same one instruction at a time. It never finds the firmware quiet.
    Cpu::Stop runStepped(Picos t, const std::function<bool()>& done);
    Cpu::Stop runFor(Picos d, const std::function<bool()>& done = {});
    // A chip reset (as a debugger's reset request gives): every model back to
    // its power-on state, the core from the vector table. Memory keeps its
    // contents, device time goes on, the outside (far end, button) is untouched.
    bool reset();
    // While set, runUntil and runFor are the supervisor's; nullptr: the core's own.
    void setSupervisor(RunSupervisor* supervisor) { supervisor_ = supervisor; }
    // Exactly n instructions.
    Cpu::Stop step(std::uint64_t n) { return cpu_->step(n); }

    const std::optional<Fault>& fault() const { return cpu_->fault(); }

    // What a board shows.
    bool ledOn() const { return gpio_->pinLevel(kLedPort, kLedPin); }
    Button& button() { return button_; }

    // Symbols of the loaded image (for tests that look at a variable).
    std::optional<std::uint32_t> symbolAddress(const std::string& name) const;
    std::optional<std::uint32_t> symbolSize(const std::string& name) const;
    std::optional<std::uint32_t> readWord(std::uint32_t address) const;
    std::optional<std::uint32_t> readSymbol(const std::string& name) const;  // 1, 2 or 4 bytes
    bool writeMemory(std::uint32_t address, const void* data, std::size_t n) {
        return cpu_->writeMemory(address, data, n);
    }

    // Peripheral accesses, in order, while recording is on.
    void recordAccesses(bool on) {
        recording_ = on;
        writesOnly_ = false;
        cpu_->setIdleRecords(!on);
    }
    // Only the writes: the idle skip may then start at a waiting loop's first
    // visit, as it does with no log (reads of skipped iterations are never listed).
    void recordWrites(bool on) {
        recording_ = on;
        writesOnly_ = on;
        cpu_->setIdleRecords(true);
    }
    const std::vector<AccessRecord>& accesses() const { return accesses_; }

    Clock& clock() { return clock_; }
    Link& link() { return link_; }
    FarEndPort& farEnd() { return *farEnd_; }
    Cpu& cpu() { return *cpu_; }
    Bus& bus() { return *bus_; }
    SystemControl& scs() { return *scs_; }
    Gpio& gpio() { return *gpio_; }
    EusciA& uart() { return *uart_; }
    Timer32& timer32() { return *timer32_; }
    ClockSystem& cs() { return *cs_; }
    WdtA& watchdog() { return *wdt_; }
    SysCtl& sysctl() { return *sysctl_; }
    Pcm& pcm() { return *pcm_; }
    Flctl& flctl() { return *flctl_; }
    UnmodelledLog& unmodelled() { return unmodelled_; }

  private:
    // The model wired to a model block of the memory map.
    Peripheral& modelAt(const chip::Block& block);
    // Unmodelled writes of the model in `block`, by address.
    UnmodelledNote note(const chip::Block& block) { return {unmodelled_, block.base}; }

    Clock clock_;
    Link link_;
    UnmodelledLog unmodelled_;
    std::mt19937_64 random_;  // power-up contents of the random corners
    Warning limit_;
    std::unique_ptr<SystemControl> scs_;
    std::unique_ptr<Cpu> cpu_;
    std::unique_ptr<Bus> bus_;
    std::unique_ptr<ClockSystem> cs_;
    std::unique_ptr<Pcm> pcm_;
    std::unique_ptr<Flctl> flctl_;
    std::unique_ptr<WdtA> wdt_;
    std::unique_ptr<SysCtl> sysctl_;
    std::unique_ptr<Gpio> gpio_;
    std::unique_ptr<Timer32> timer32_;
    std::unique_ptr<EusciA> uart_;
    std::unique_ptr<FarEndPort> farEnd_;
    Button button_;
    std::vector<ElfSymbol> symbols_;
    RunSupervisor* supervisor_ = nullptr;
    bool singleStep_ = false;
    bool recording_ = false;
    bool writesOnly_ = false;
    std::vector<AccessRecord> accesses_;
};

}  // namespace emu
