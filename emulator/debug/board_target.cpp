// Registers, memory, breakpoints and monitor commands of the emulated board.
#include "debug/board_target.h"

#include <fmt/core.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>

#include "chip/memory_map.h"
#include "debug/gdb_socket.h"
#include "debug/rsp_packet.h"
#include "debug/target_description.h"
#include "thumb.h"

namespace emu::debug {
namespace {

constexpr std::uint32_t kMaxWatchLength = 1024;
constexpr std::uint32_t kThumbBit = 0x01000000;
// Instructions the handlers pending at a step may take to return.
constexpr std::uint64_t kHandlerSteps = 10'000'000;

// CPSIE/CPSID, MSR and MRS set or read the masks: a step of one of them runs
// with the masks as they are (the step's own PRIMASK would be seen, or kept).
bool touchesMasks(std::uint16_t first) {
    return (first & 0xFFE8) == 0xB660 || (first & 0xFFF0) == 0xF380 || first == 0xF3EF;
}

// Unicorn's register for a 32-bit register of the description.
int engineRegister(unsigned n) {
    if (n <= 12) {
        return UC_ARM_REG_R0 + static_cast<int>(n);
    }
    switch (static_cast<CoreRegister>(n)) {
        case CoreRegister::Sp:
            return UC_ARM_REG_SP;
        case CoreRegister::Lr:
            return UC_ARM_REG_LR;
        case CoreRegister::Pc:
            return UC_ARM_REG_PC;
        case CoreRegister::Xpsr:
            return UC_ARM_REG_XPSR;
        case CoreRegister::Msp:
            return UC_ARM_REG_MSP;
        case CoreRegister::Psp:
            return UC_ARM_REG_PSP;
        case CoreRegister::Primask:
            return UC_ARM_REG_PRIMASK;
        case CoreRegister::Basepri:
            return UC_ARM_REG_BASEPRI;
        case CoreRegister::Faultmask:
            return UC_ARM_REG_FAULTMASK;
        case CoreRegister::Control:
            return UC_ARM_REG_CONTROL;
        case CoreRegister::Fpscr:
            return UC_ARM_REG_FPSCR;
        default:
            return UC_ARM_REG_INVALID;
    }
}

bool isDouble(unsigned n) {
    return n >= regNumber(CoreRegister::D0) && n < regNumber(CoreRegister::D0) + 16;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const char c = text[++i];
        if (c == 'r') {
            out.push_back('\r');
        } else if (c == 'n') {
            out.push_back('\n');
        } else if (auto byte = c == 'x' && i + 2 < text.size() ? fromHex(text.substr(i + 1, 2))
                                                               : std::nullopt) {
            out.push_back(static_cast<char>((*byte)[0]));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::optional<std::uint64_t> BoardTarget::readRegister(unsigned n) {
    uc_struct* uc = board_.cpu().engine();
    if (isDouble(n)) {
        std::uint64_t v = 0;
        uc_reg_read(uc, UC_ARM_REG_D0 + static_cast<int>(n - regNumber(CoreRegister::D0)), &v);
        return v;
    }
    const int r = engineRegister(n);
    if (r == UC_ARM_REG_INVALID) {
        return std::nullopt;
    }
    std::uint32_t v = 0;
    uc_reg_read(uc, r, &v);
    if (static_cast<CoreRegister>(n) == CoreRegister::Pc) {
        v &= ~1u;
    }
    if (static_cast<CoreRegister>(n) == CoreRegister::Xpsr) {
        // The core runs Thumb code only: exception entry and return fault on
        // an address without bit 0, and the engine's own state flag follows
        // only the last write of its pc, which the core makes without bit 0.
        v |= kThumbBit;
    }
    return v;
}

bool BoardTarget::writeRegister(unsigned n, std::uint64_t value) {
    Cpu& cpu = board_.cpu();
    if (isDouble(n)) {
        cpu.writeReg(UC_ARM_REG_D0 + static_cast<int>(n - regNumber(CoreRegister::D0)), &value);
        return true;
    }
    const int r = engineRegister(n);
    if (r == UC_ARM_REG_INVALID) {
        return false;
    }
    auto v = static_cast<std::uint32_t>(value);
    if (r == UC_ARM_REG_XPSR) {
        // Only the flags: the exception number and the Thumb bit are the core's.
        v &= 0xF80F0000u;
        cpu.writeReg(UC_ARM_REG_APSR_NZCVQG, &v);
        return true;
    }
    cpu.writeReg(r, &v);
    return true;
}

bool BoardTarget::plainMemory(std::uint32_t address, std::uint32_t length) const {
    const Bus::Region* r = board_.bus().regionAt(address);
    return r != nullptr && !r->mmio && length <= r->size - (address - r->base);
}

bool BoardTarget::peripheralAccess(std::uint32_t address, std::size_t n, std::uint8_t* bytes,
                                   bool write) {
    Bus& bus = board_.bus();
    // One access of the register's width when the request is one; bytes otherwise.
    const bool whole = (n == 1 || n == 2 || n == 4) && address % n == 0;
    const unsigned size = whole ? static_cast<unsigned>(n) : 1;
    for (std::size_t at = 0; at < n; at += size) {
        std::uint32_t v = 0;
        if (write) {
            for (unsigned i = 0; i < size; ++i) {
                v |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
            }
            if (!bus.poke(address + static_cast<std::uint32_t>(at), size, v)) {
                return false;
            }
        } else {
            if (!bus.peek(address + static_cast<std::uint32_t>(at), size, v)) {
                return false;
            }
            for (unsigned i = 0; i < size; ++i) {
                bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
            }
        }
    }
    return true;
}

std::vector<std::uint8_t> BoardTarget::readMemory(std::uint32_t address, std::size_t n) {
    std::vector<std::uint8_t> out;
    while (out.size() < n) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(out.size());
        const Bus::Region* r = board_.bus().regionAt(at);
        if (r == nullptr) {
            break;
        }
        const std::size_t chunk = std::min<std::size_t>(n - out.size(), r->size - (at - r->base));
        std::vector<std::uint8_t> part(chunk);
        const bool ok = r->mmio ? peripheralAccess(at, chunk, part.data(), false)
                                : board_.cpu().readMemory(at, part.data(), chunk);
        if (!ok) {
            break;
        }
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

bool BoardTarget::inFlash(std::uint32_t address) {
    return chip::kFlash.contains(address) || chip::kInformation.contains(address);
}

bool BoardTarget::programmable(std::uint32_t address, std::uint32_t length) {
    auto within = [&](std::uint32_t base, std::uint32_t size) {
        return address >= base && length <= size && address - base <= size - length;
    };
    // The device descriptor's sector of information memory holds factory data.
    const chip::Block& tlv = chip::kDescriptor;
    const bool descriptor = address < tlv.base + tlv.size && tlv.base < address + length;
    return length != 0 &&
           (within(chip::kFlash.base, chip::kFlash.size) ||
            (within(chip::kInformation.base, chip::kInformation.size) && !descriptor));
}

std::string BoardTarget::memoryMap() {
    // From the chip's memory map: flash in 4 KB sectors (gdb then programs it
    // with the flash packets and refuses plain writes there), SRAM, and the
    // peripheral spaces as memory that is neither cached nor flash.
    std::string map =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
        "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
        "<memory-map>\n";
    for (const chip::Block& b : chip::kMemoryMap) {
        if (b.kind == chip::Kind::Flash || b.kind == chip::Kind::Information) {
            map += fmt::format(
                "  <memory type=\"flash\" start=\"0x{:x}\" length=\"0x{:x}\">"
                "<property name=\"blocksize\">0x{:x}</property></memory>\n",
                b.base, b.size, kSectorSize);
        } else if (b.kind == chip::Kind::Sram || b.kind == chip::Kind::Space) {
            map += fmt::format("  <memory type=\"ram\" start=\"0x{:x}\" length=\"0x{:x}\"/>\n",
                               b.base, b.size);
        }
    }
    return map + "</memory-map>\n";
}

bool BoardTarget::flashErase(std::uint32_t address, std::uint32_t length) {
    if (address % kSectorSize != 0 || length % kSectorSize != 0 || !programmable(address, length)) {
        return false;
    }
    return board_.cpu().writeMemory(address, std::vector<std::uint8_t>(length, 0xFF).data(),
                                    length);
}

bool BoardTarget::flashWrite(std::uint32_t address, const std::vector<std::uint8_t>& data) {
    if (data.empty()) {
        return true;
    }
    const auto n = static_cast<std::uint32_t>(data.size());
    if (data.size() > UINT32_MAX || !programmable(address, n)) {
        return false;
    }
    // Programming only clears bits: a byte not erased first keeps its zeros.
    std::vector<std::uint8_t> cells(data.size());
    Cpu& cpu = board_.cpu();
    if (!cpu.readMemory(address, cells.data(), cells.size())) {
        return false;
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
        cells[i] &= data[i];
    }
    return cpu.writeMemory(address, cells.data(), cells.size());
}

bool BoardTarget::writeMemory(std::uint32_t address, const std::vector<std::uint8_t>& data) {
    if (!data.empty() &&
        (inFlash(address) || inFlash(address + static_cast<std::uint32_t>(data.size() - 1)))) {
        return false;  // flash changes through the flash packets only, as on the chip
    }
    std::size_t done = 0;
    while (done < data.size()) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(done);
        const Bus::Region* r = board_.bus().regionAt(at);
        if (r == nullptr) {
            return false;
        }
        const std::size_t chunk =
            std::min<std::size_t>(data.size() - done, r->size - (at - r->base));
        std::vector<std::uint8_t> part(data.begin() + static_cast<std::ptrdiff_t>(done),
                                       data.begin() + static_cast<std::ptrdiff_t>(done + chunk));
        const bool ok = r->mmio ? peripheralAccess(at, chunk, part.data(), true)
                                : board_.cpu().writeMemory(at, part.data(), chunk);
        if (!ok) {
            return false;
        }
        done += chunk;
    }
    return true;
}

bool BoardTarget::insertBreak(BreakKind kind, std::uint32_t address, std::uint32_t length) {
    if (kind == BreakKind::Software || kind == BreakKind::Hardware) {
        if (!plainMemory(address, 2) || (address & 1) != 0) {
            return false;
        }
        Breaks& b = breaks_[address];
        if (b.software + b.hardware == 0 && !board_.cpu().setBreakpoint(address, true)) {
            breaks_.erase(address);
            return false;
        }
        ++(kind == BreakKind::Software ? b.software : b.hardware);
        return true;
    }
    if (length > kMaxWatchLength || !plainMemory(address, length)) {
        return false;
    }
    if (!watches_.add(kind, address, length)) {
        note(fmt::format("a watchpoint refused: the chip's DWT has {} comparators, all in use",
                         WatchHooks::kComparators));
        return false;
    }
    return true;
}

bool BoardTarget::removeBreak(BreakKind kind, std::uint32_t address, std::uint32_t length) {
    if (kind == BreakKind::Software || kind == BreakKind::Hardware) {
        auto it = breaks_.find(address);
        if (it == breaks_.end()) {
            return true;
        }
        unsigned& count = kind == BreakKind::Software ? it->second.software : it->second.hardware;
        count -= count > 0 ? 1 : 0;
        if (it->second.software + it->second.hardware == 0) {
            board_.cpu().setBreakpoint(address, false);
            breaks_.erase(it);
        }
        return true;
    }
    watches_.remove(kind, address, length);
    return true;
}

void BoardTarget::clearBreaks() {
    for (const auto& [address, b] : breaks_) {
        board_.cpu().setBreakpoint(address, false);
    }
    breaks_.clear();
    watches_.clear();
    watchReported_ = false;
}

BreakKind BoardTarget::breakKindAt(std::uint32_t address) const {
    auto it = breaks_.find(address);
    return it != breaks_.end() && it->second.hardware > 0 ? BreakKind::Hardware
                                                          : BreakKind::Software;
}

std::optional<StopEvent> BoardTarget::takeWatchHit() {
    auto hit = watches_.takeHit();
    watchReported_ = watchReported_ || hit.has_value();
    return hit;
}

StopEvent BoardTarget::step() {
    StopEvent e;
    if (watchReported_) {
        // gdb steps over the access a watchpoint reported, watchpoints out;
        // it has been made already.
        watchReported_ = false;
        return e;
    }
    Cpu& cpu = board_.cpu();
    std::uint16_t first = 0;
    cpu.readMemory(cpu.pc(), &first, 2);
    if (!maskSteps_ || touchesMasks(first)) {
        if (!cpu.enterPendingException()) {
            cpu.step(1);
        }
    } else {
        // As OpenOCD's maskisr auto: the handlers of what is pending run to
        // their return first (a wait loop's flag gets set), then the
        // instruction runs with interrupts masked (PRIMASK set for the step,
        // which only MRS could see), so a step never lands in a handler.
        if (auto stop = runPendingHandlers()) {
            return *stop;
        }
        const std::uint32_t primask = cpu.reg(UC_ARM_REG_PRIMASK);
        const std::uint32_t masked = primask | 1u;
        cpu.writeReg(UC_ARM_REG_PRIMASK, &masked);
        cpu.step(1);
        cpu.writeReg(UC_ARM_REG_PRIMASK, &primask);
    }
    if (board_.fault()) {
        e.signal = 11;
    } else if (auto hit = takeWatchHit()) {
        return *hit;
    }
    return e;
}

std::optional<StopEvent> BoardTarget::runPendingHandlers() {
    Cpu& cpu = board_.cpu();
    const std::uint32_t pc = cpu.pc();
    const std::uint32_t ipsr = cpu.reg(UC_ARM_REG_IPSR);
    if (!cpu.enterPendingException()) {
        return std::nullopt;
    }
    for (std::uint64_t n = 0; n < kHandlerSteps; ++n) {
        if (board_.fault()) {
            return StopEvent{StopEvent::Why::Signal, 11};
        }
        if (cpu.pc() == pc && cpu.reg(UC_ARM_REG_IPSR) == ipsr) {
            return std::nullopt;  // back where the step began
        }
        if (hasBreakpointAt(cpu.pc())) {
            return StopEvent{StopEvent::Why::Breakpoint, 5, breakKindAt(cpu.pc())};
        }
        if (!cpu.enterPendingException()) {
            cpu.step(1);
        }
        if (auto hit = takeWatchHit()) {
            return *hit;
        }
    }
    return StopEvent{};  // a handler that does not return: the step ends inside it
}

bool BoardTarget::monitor(const std::string& command, std::string& output) {
    const auto space = command.find(' ');
    const std::string verb = command.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : command.substr(space + 1);
    if (verb == "reset" && (rest.empty() || rest == "halt" || rest == "init")) {
        if (!board_.reset()) {
            output = "reset failed: no vector table at address 0\n";
            return false;
        }
        output = fmt::format(
            "reset: peripherals at their reset values, the core halted at the reset vector "
            "0x{:08X}\n"
            "gdb still shows the registers from before: type maint flush register-cache to "
            "see the new ones\n",
            board_.cpu().pc());
    } else if (verb == "maskisr") {
        if (rest == "on" || rest == "off") {
            maskSteps_ = rest == "on";
        } else if (!rest.empty()) {
            output = "maskisr takes on or off\n";
            return false;
        }
        output = maskSteps_ ? "maskisr on: steps run pending handlers first, then mask interrupts\n"
                            : "maskisr off: a single step enters a pending interrupt's handler\n";
    } else if (verb == "press") {
        board_.button().press();
        output = "button S1 pressed\n";
    } else if (verb == "release") {
        board_.button().release();
        output = "button S1 released\n";
    } else if (verb == "send" && !rest.empty()) {
        const std::string bytes = unescape(rest);
        board_.farEnd().send(bytes);
        output = fmt::format("the far end sends {} byte{}\n", bytes.size(),
                             bytes.size() == 1 ? "" : "s");
    } else if (verb == "time") {
        output = fmt::format("device time {:.9f} s ({} ps), {} MCLK cycles, {} instructions\n",
                             secondsFromPicos(board_.clock().now()), board_.clock().now(),
                             board_.clock().cycles(), board_.cpu().instructions());
    } else if (verb == "led") {
        output = board_.ledOn() ? "LED on\n" : "LED off\n";
    } else if (verb == "help" || verb.empty()) {
        output =
            "monitor commands:\n"
            "  reset [halt] reset the chip: core and peripherals, halted at the reset vector\n"
            "  maskisr [on|off]  on (the default): a step first runs the handlers of what is\n"
            "               pending to their return, then the instruction with interrupts\n"
            "               masked; off: a step enters a pending interrupt's handler\n"
            "  press        press button S1 (held until release)\n"
            "  release      release button S1\n"
            "  send TEXT    the far end sends TEXT (\\r, \\n, \\xHH for other bytes)\n"
            "  time         device time and cycle count\n"
            "  led          whether the LED is lit\n";
    } else {
        output = "error: unknown monitor command \"" + command + "\" (monitor help lists them)\n";
        return false;
    }
    return true;
}

}  // namespace emu::debug
