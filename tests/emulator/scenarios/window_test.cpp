// The race between the main loop and the receive handler over the
// transmitter: a byte received between the main loop's check that TXBUF is
// free and its write to TXBUF makes the handler send too. Sweeping the far
// end's byte across that window, one processor cycle at a time, must lose no
// byte; with the window left unguarded (interrupt masking patched out of the
// image) a byte is lost, which shows the sweep reaches the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "chip_address.h"
#include "instrument.h"

namespace scenario {
namespace {

constexpr std::uint32_t kTxbuf = emu::test::registerAt(emu::chip::kUart, emu::EusciA::kTxbuf),
                        kIfg = emu::test::registerAt(emu::chip::kUart, emu::EusciA::kIfg);
constexpr unsigned kUartLine = emu::chip::kUart.line(0);
constexpr Picos kCycle = emu::kPicosPerSecond / 30'000'000;

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

// Replaces every "cpsid i" in UART_transmitData with a no-op.
void unguard(Instrument& in) {
    const auto start = in.board.symbolAddress("UART_transmitData");
    const auto size = in.board.symbolSize("UART_transmitData");
    ASSERT_TRUE(start && size);
    for (std::uint32_t a = *start & ~1u; a < (*start & ~1u) + *size; a += 2) {
        std::uint16_t hw = 0;
        in.board.cpu().readMemory(a, &hw, 2);
        if (hw == 0xB672) {
            const std::uint16_t nop = 0xBF00;
            in.board.writeMemory(a, &nop, 2);
        }
    }
}

// Steps one instruction at a time until device time `until`; returns the
// address of the instruction about to run when the receive line rose.
std::optional<std::uint32_t> stepWatchingLine(Instrument& in, Picos until) {
    std::optional<std::uint32_t> rise;
    bool was = in.board.scs().lineHigh(kUartLine);
    while (in.board.clock().now() < until && !in.board.fault()) {
        const std::uint32_t pc = in.board.cpu().pc();
        in.board.step(1);
        const bool now = in.board.scs().lineHigh(kUartLine);
        if (now && !was && !rise) {
            rise = pc;
        }
        was = now;
    }
    return rise;
}

// When the far end had ping 2 in full (0 if never).
Picos ping2Received(const Instrument& in) {
    for (std::size_t k = 0; k < in.received.size(); ++k) {
        if (in.received[k] == 2) {
            return in.receivedAt[k];
        }
    }
    return 0;
}

struct Reference {
    Picos pingWrite = 0;             // the main loop's write of ping 2 into TXBUF
    Picos pingReceived = 0;          // the far end had it in full
    Picos txifgRise = 0;             // ping 2 moved on into the shift register
    Picos rxLatency = 0;             // from the far end starting a byte to the line rising
    Picos lastCheck = 0;             // the read of the flags that found TXBUF free
    std::set<std::uint32_t> window;  // instructions after that read, before the write
};

Reference measureReference() {
    Reference r;
    {
        // The arming "B" starts at 1 ms.
        Instrument in;
        in.arm();
        in.board.runUntil(1400 * kUs);
        // The step that sees the line high ran the event at its start, before
        // the exception entry and the instruction it goes on with.
        Picos before = in.board.clock().now();
        for (int k = 0; k < 100'000 && !in.board.scs().lineHigh(kUartLine); ++k) {
            before = in.board.clock().now();
            in.board.step(1);
        }
        EXPECT_TRUE(in.board.scs().lineHigh(kUartLine));
        r.rxLatency = before - 1 * kMs;
    }
    {
        Instrument in;
        in.board.recordAccesses(true);
        in.armAndPress();
        in.runUntilReports(1);
        in.runFor(2 * kMs);  // ping 2 follows the first line out
        r.pingReceived = ping2Received(in);
        for (const auto& a : in.board.accesses()) {
            if (a.write && a.address == kTxbuf && a.value == 2 && r.pingWrite == 0) {
                r.pingWrite = a.time;
            }
        }
        EXPECT_GT(r.pingWrite, 0u);
    }
    // Walk up to the write one instruction at a time.
    Instrument in;
    in.armAndPress();
    in.board.runUntil(r.pingWrite - 3 * kUs);
    in.board.recordAccesses(true);
    std::vector<std::pair<std::uint32_t, Picos>> steps;
    while (in.board.clock().now() <= r.pingWrite) {
        steps.emplace_back(in.board.cpu().pc(), in.board.clock().now());
        in.board.step(1);
    }
    for (const auto& a : in.board.accesses()) {
        if (!a.write && a.address == kIfg && a.time < r.pingWrite) {
            r.lastCheck = a.time;
        }
    }
    for (const auto& [pc, t] : steps) {
        if (t > r.lastCheck && t < r.pingWrite) {
            r.window.insert(pc);
        }
    }
    // The line's report byte before it is still going out: ping 2 waits in
    // TXBUF, and TXIFG rises when the shift register takes it.
    while ((in.board.uart().ifg() & 2u) == 0 && in.board.clock().now() < r.pingWrite + 1 * kMs) {
        in.board.step(1);
    }
    r.txifgRise = in.board.clock().now();
    return r;
}

// Both sweeps start from the same reference run, measured once per process.
const Reference& reference() {
    static const Reference shared = measureReference();
    return shared;
}

struct SweepResult {
    std::set<std::uint32_t> risePcs;
    int lossyRuns = 0;
    std::string firstLoss;
    int runs = 0;
    Picos latestLastByte = 0;  // the latest the far end had the ping and the echo, after
                               // the reference's ping
};

// Far-end bytes whose receive line rises from `first` to `last`, `step` apart.
SweepResult sweep(const Reference& ref, Picos first, Picos last, bool guarded,
                  Picos step = kCycle / 2) {
    SweepResult result;
    for (Picos rise = first; rise <= last; rise += step) {
        const Picos off = rise - ref.rxLatency;
        Instrument in;
        if (!guarded) {
            unguard(in);
        }
        in.armAndPress();
        in.sendAt(off, "B");
        in.board.runUntil(off + ref.rxLatency - 2 * kUs);
        if (auto pc = stepWatchingLine(in, ref.pingWrite + 2 * kUs)) {
            result.risePcs.insert(*pc);
        }
        in.runFor(10 * kMs);
        EXPECT_FALSE(in.board.fault());
        ++result.runs;
        Picos lastByte = ping2Received(in);
        if (in.echoes.size() >= 2) {
            lastByte = std::max(lastByte, in.echoes[1]);
        }
        if (lastByte > ref.pingReceived) {
            result.latestLastByte = std::max(result.latestLastByte, lastByte - ref.pingReceived);
        }
        const bool pingSeen = in.pings.size() >= 2 && in.pings[1] == 2;
        if (in.echoes.size() != 2 || !pingSeen || !in.garbage.empty()) {
            ++result.lossyRuns;
            if (result.firstLoss.empty()) {
                result.firstLoss = "byte started at " + std::to_string(off) +
                                   " ps: " + std::to_string(in.echoes.size()) + " echoes, " +
                                   std::to_string(in.garbage.size()) + " garbage, bytes";
                for (std::size_t k = 0; k < std::min<std::size_t>(in.received.size(), 24); ++k) {
                    result.firstLoss += " " + std::to_string(in.received[k]);
                }
            }
        }
    }
    return result;
}

TEST(TransmitWindow, ByteReceivedAtEveryInstructionOfTheWindowLosesNothing) {
    const Reference& ref = reference();
    ASSERT_GE(ref.window.size(), 2u);
    // The measured latency is good to a couple of cycles: sweep a little wider than
    // the window; the coverage check below proves the window was hit.
    const Picos first = ref.lastCheck - 6 * kCycle, last = ref.pingWrite + 4 * kCycle;
    const SweepResult guarded = sweep(ref, first, last, true);
    EXPECT_EQ(guarded.lossyRuns, 0) << "of " << guarded.runs << " runs; " << guarded.firstLoss;
    std::string seen;
    for (std::uint32_t pc : guarded.risePcs) {
        seen += " " + hex(pc);
    }
    for (std::uint32_t pc : ref.window) {
        EXPECT_TRUE(guarded.risePcs.count(pc))
            << "no byte landed before the instruction at " << hex(pc) << "; landed before" << seen;
    }
    const SweepResult unguarded = sweep(ref, first, last, false);
    EXPECT_GT(unguarded.lossyRuns, 0) << "the sweep never reached the window";
}

// The receive handler clears its flag while the transmitter may be moving the
// next byte into its shift register: that move sets TXIFG, which the clear
// must not take back. A lost TXIFG loses no byte (a transmit writes TXBUF
// anyway once the module has been idle longer than a character) but holds the
// byte back by more than a character: so the check is on time as well. Ping 2
// waits in TXBUF while the byte before it goes out; the far end's "B" is swept
// so that the handler's clear crosses the instant the shift register takes
// the ping, and its echo must follow the ping back to back.
TEST(TransmitWindow, ReceiveHandlerClearingItsFlagKeepsTheTransmitFlag) {
    const Reference& ref = reference();
    const SweepResult r = sweep(ref, ref.lastCheck - 40 * kCycle, ref.lastCheck - 6 * kCycle, true);
    EXPECT_EQ(r.lossyRuns, 0) << "of " << r.runs << " runs; " << r.firstLoss;

    ASSERT_GT(ref.pingReceived, ref.txifgRise);
    ASSERT_GT(ref.txifgRise, ref.pingWrite);
    constexpr Picos kCharacter = 10 * emu::kPicosPerSecond / 24000;
    const SweepResult crossing =
        sweep(ref, ref.txifgRise - 80 * kCycle, ref.txifgRise + 10 * kCycle, true, kCycle);
    EXPECT_EQ(crossing.lossyRuns, 0) << "of " << crossing.runs << " runs; " << crossing.firstLoss;
    EXPECT_LE(crossing.latestLastByte, kCharacter + 20 * kUs)
        << "the echo came " << crossing.latestLastByte / kUs
        << " us after the reference's ping in one of " << crossing.runs << " runs";
}

}  // namespace
}  // namespace scenario
