// A far end that is a pseudo-terminal: a program on the PC (linkping, a
// terminal emulator) opens the slave side and talks to the emulated board as
// it would through a USB-serial adapter.
//
// Every byte the instrument sends is written to the pty as the far end's UART
// receives it (a byte with a framing error arrives as 0x00, as the Linux tty
// layer delivers one); every byte read from the pty is queued on the far-end
// port and goes out back to back.
//
// The line is the one the program sets on the pty (pty_line.h), read again
// before each batch of its bytes is queued and at each start bit from the
// instrument: its bytes go out at its rate and the instrument's are sampled at
// it, so a program at the wrong rate gets the framing errors and wrong bytes a
// board would give it. The pty starts at 24,000 bit/s 8N1, so a program that
// never sets a rate is on the link's own.
//
// Pacing. Device time is tied to the wall clock from construction on
// (WallPacing): allowedDeviceTime() says how far the device may run now,
// wallTimeUntil() how long the wall clock takes to reach a device time. The
// run loop (pty_run.h) runs the device up to the wall clock and sleeps in
// poll() on masterFd() until the next device event is due or input arrives;
// a wake after any sleep runs the device up to the wall clock again. Bytes
// read from the pty are stamped with the device time at which relayInput()
// picks them up, so the loop brings the device up to the wall clock first.
// An emulator that falls behind in a run is not made to race: keepUp()
// loosens the tie so the device is never more than kMaxLag behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "clock.h"
#include "far_end/wall_pacing.h"
#include "link.h"
#include "pty_line.h"

namespace emu {

class PtyBridge {
  public:
    static constexpr Picos kMaxLag = WallPacing::kMaxLag;

    // Opens the pty (raw, 8 bits, 24,000 bit/s) and, if `linkPath` is not empty, a symlink to
    // its slave there. An existing symlink at `linkPath` is replaced; anything
    // else there is refused. Throws std::runtime_error with a one-line message.
    PtyBridge(Clock& clock, FarEndPort& port, const std::string& linkPath = {});
    // Removes the symlink (if it still points to this pty) and closes the pty.
    ~PtyBridge();
    PtyBridge(const PtyBridge&) = delete;
    PtyBridge& operator=(const PtyBridge&) = delete;

    // The slave's path, e.g. "/dev/pts/4".
    const std::string& slavePath() const { return slavePath_; }
    const std::string& linkPath() const { return linkPath_; }

    // The device time that matches the wall clock now.
    Picos allowedDeviceTime();
    // Ties device time now to the wall clock now (after the board stood still
    // for a debugger: that wall time is no device time to catch up).
    void resync();
    // Wall time until allowedDeviceTime() reaches `t` (zero if it has).
    std::chrono::nanoseconds wallTimeUntil(Picos t) const;
    // After a run: a device more than kMaxLag behind the wall clock is tied kMaxLag behind.
    void keepUp() { pacing_.keepUp(clock_.now(), WallPacing::Wall::now()); }
    const WallPacing& pacing() const { return pacing_; }
    // Queues on the far-end port whatever has arrived on the pty. Never blocks.
    void relayInput();
    // The pty's master side: readable when input waits (for poll).
    int masterFd() const { return master_; }

    // Bytes the instrument sent that the pty could not take (no reader and a
    // full buffer).
    std::uint64_t dropped() const { return dropped_; }

  private:
    using Wall = std::chrono::steady_clock;

    void toPty(std::uint8_t byte);
    // Gives the far-end port the line the program has set on the pty, if it changed.
    void followHostLine();

    Clock& clock_;
    FarEndPort& port_;
    int master_ = -1;
    int slave_ = -1;  // held open so the master never sees a hang-up between users
    std::string slavePath_;
    std::string linkPath_;
    WallPacing pacing_;
    std::uint64_t dropped_ = 0;
    PtyLine hostLine_;
};

}  // namespace emu
