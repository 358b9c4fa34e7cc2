// The Cortex-M4 system control space (SCS in the memory map): the interrupt controller
// (enable, pending, active, priority) and the system control block (VTOR,
// CPACR, ICSR, AIRCR, SHCSR, CCR, fault status, FP context control). It keeps
// the exception state the CPU's entry and return logic works on, and it is the
// InterruptLines the peripheral models raise.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "peripheral.h"

namespace emu {

// Exception numbers of the core.
enum Exception : unsigned {
    kReset = 1,
    kNmi = 2,
    kHardFault = 3,
    kMemManage = 4,
    kBusFault = 5,
    kUsageFault = 6,
    kSvCall = 11,
    kDebugMonitor = 12,
    kPendSv = 14,
    kSysTick = 15,
    kFirstDeviceInterrupt = 16,
};

// "HardFault", "SVCall", "IRQ 18" ...
std::string exceptionName(unsigned exception);

class SystemControl : public Peripheral, public InterruptLines {
  public:
    static constexpr unsigned kDeviceLines = 64;
    static constexpr unsigned kExceptions = kFirstDeviceInterrupt + kDeviceLines;
    static constexpr unsigned kPriorityBits = 3;  // the device implements the top three
    // The priority bits a priority register or BASEPRI keeps.
    static constexpr std::uint8_t kPriorityMask =
        static_cast<std::uint8_t>(0xFF << (8 - kPriorityBits));
    // Execution priority with nothing active: below every configurable level.
    static constexpr int kThreadPriority = 256;

    // Register offsets inside the system control space. The interrupt
    // controller's arrays (ISER to IABR, IPR) hold one word, or one byte, per line.
    static constexpr std::uint32_t kIctr = 0x004, kActlr = 0x008;
    static constexpr std::uint32_t kIser = 0x100, kIcer = 0x180, kIspr = 0x200, kIcpr = 0x280,
                                   kIabr = 0x300;
    static constexpr std::uint32_t kIpr = 0x400, kIprEnd = 0x440;
    static constexpr std::uint32_t kCpuid = 0xD00, kIcsr = 0xD04, kVtor = 0xD08, kAircr = 0xD0C,
                                   kScr = 0xD10, kCcr = 0xD14, kShpr = 0xD18, kShprEnd = 0xD24,
                                   kShcsr = 0xD24, kCfsr = 0xD28, kHfsr = 0xD2C, kDfsr = 0xD30,
                                   kMmfar = 0xD34, kBfar = 0xD38, kAfsr = 0xD3C, kCpacr = 0xD88,
                                   kStir = 0xF00, kFpccr = 0xF34, kFpcar = 0xF38, kFpdscr = 0xF3C;
    // The word of an interrupt controller array (kIser ...) that holds device
    // line n, and n's bit in that word.
    static constexpr std::uint32_t lineRegister(std::uint32_t array, unsigned n) {
        return array + 4 * (n / 32);
    }
    static constexpr std::uint32_t lineBit(unsigned n) { return 1u << (n % 32); }

    explicit SystemControl(UnmodelledNote note);

    std::string name() const override { return "SCS"; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void reset() override;
    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;

    // InterruptLines: level-sensitive device interrupt n.
    void setLine(unsigned n, bool high) override;

    // The CPU tells which exception it is running (IPSR; 0 in thread mode), so
    // that ICSR reads right.
    void setCurrentException(unsigned exception) { current_ = exception; }

    // True when some exception is pending and enabled; cheap, for the run loop.
    bool anyPending() const { return anyPending_; }
    // The exception to take now, if one may pre-empt: the highest-priority pending
    // one (lowest number on a tie) whose group priority beats the execution
    // priority, which the active exceptions and the masks set.
    std::optional<unsigned> preempting(bool primask, std::uint32_t basepri, bool faultmask) const;
    int executionPriority(bool primask, std::uint32_t basepri, bool faultmask) const;
    int priority(unsigned exception) const;

    // Entry: pending -> active. Return: active -> inactive; a device line still
    // high is pending again.
    void activate(unsigned exception);
    void deactivate(unsigned exception);
    bool isActive(unsigned exception) const { return active_[exception]; }
    unsigned activeCount() const { return static_cast<unsigned>(active_.count()); }
    void setPending(unsigned exception);
    bool isPending(unsigned exception) const { return pending_[exception]; }
    bool isEnabled(unsigned exception) const;
    bool lineHigh(unsigned n) const { return lines_[n]; }

    // A synchronous fault of kind `exception` (MemManage, BusFault, UsageFault):
    // the exception that actually runs, after escalation to HardFault when the
    // handler is disabled or cannot pre-empt. Records the fault status bits.
    unsigned escalate(unsigned exception, std::uint32_t cfsrBits, int executionPriority);

    std::uint32_t vtor() const { return vtor_; }
    // Coprocessors 10 and 11 (the floating-point unit) allowed full access.
    bool fpuEnabled() const { return ((cpacr_ >> 20) & 0xF) == 0xF; }
    // FPCCR.LSPEN: an exception entry only reserves the floating-point frame.
    bool lazyFpStacking() const { return (fpccr_ & (1u << 30)) != 0; }
    std::uint32_t cfsr() const { return cfsr_; }
    std::uint32_t hfsr() const { return hfsr_; }

    // AIRCR.SYSRESETREQ written with the right key.
    void onResetRequest(std::function<void()> fn) { resetRequest_ = std::move(fn); }

  private:
    // One register, or an array of them, of the system control space: where it
    // lies, what it holds at reset, and how it reads and is written. A plain
    // register keeps its value in `field` and takes the `writable` bits of a
    // write; the others compute what they read and do what a write asks.
    struct Register {
        std::uint32_t offset;
        std::uint32_t bytes;  // 4 for one register; more for an array
        std::uint32_t reset;
        std::uint32_t SystemControl::*field;
        std::uint32_t writable;
        std::uint32_t (*read)(const SystemControl&, std::uint32_t offset);
        void (*write)(SystemControl&, std::uint32_t offset, std::uint32_t value,
                      std::uint32_t mask);
    };
    static const std::vector<Register>& registers();
    static const Register* registerAt(std::uint32_t offset);
    std::uint32_t readWord(std::uint32_t offset) const;
    void writeWord(std::uint32_t offset, std::uint32_t value, std::uint32_t mask);
    std::uint32_t icsr() const;
    std::uint32_t shcsr() const;
    void writeIcsr(std::uint32_t v);
    void writeAircr(std::uint32_t value, std::uint32_t mask);
    std::uint32_t lineWord(const std::bitset<kDeviceLines>& bits, unsigned word) const;
    std::uint32_t activeWord(unsigned word) const;
    void setLineBits(unsigned word, std::uint32_t bits, bool enable, bool pend, bool clearPend);
    std::uint32_t priorityWord(unsigned firstException) const;
    void setPriorityBytes(unsigned firstException, std::uint32_t v, std::uint32_t mask);
    int groupPriority(int p) const;
    void refresh();
    std::uint32_t pendingWord(unsigned word) const;

    UnmodelledNote note_;
    std::bitset<kExceptions> pending_;
    std::bitset<kExceptions> active_;
    std::bitset<kDeviceLines> enabled_;
    std::bitset<kDeviceLines> lines_;
    std::array<std::uint8_t, kExceptions> priority_{};
    bool anyPending_ = false;
    unsigned current_ = 0;

    std::uint32_t vtor_ = 0;
    std::uint32_t prigroup_ = 0;
    std::uint32_t scr_ = 0;
    std::uint32_t ccr_ = 0x00000200;  // STKALIGN
    std::uint32_t shcsr_ = 0;
    std::uint32_t cfsr_ = 0, hfsr_ = 0, mmfar_ = 0, bfar_ = 0;
    std::uint32_t cpacr_ = 0;
    std::uint32_t fpccr_ = 0xC0000000;  // ASPEN, LSPEN
    std::uint32_t fpcar_ = 0, fpdscr_ = 0;
    std::uint32_t actlr_ = 0;
    std::function<void()> resetRequest_;
};

}  // namespace emu
