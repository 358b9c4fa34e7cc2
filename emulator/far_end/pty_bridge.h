// A far end that is a pseudo-terminal: a program on the PC (linkping, a
// terminal emulator) opens the slave side and talks to the emulated board as
// it would through a USB-serial adapter.
//
// Every byte the instrument sends is written to the pty as the far end's UART
// receives it (a byte with a framing error arrives as 0x00, as the Linux tty
// layer delivers one); every byte read from the pty is queued on the far-end
// port and goes out at 24,000 bit/s, back to back.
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

namespace emu {

class PtyBridge {
  public:
    static constexpr Picos kMaxLag = WallPacing::kMaxLag;

    // Opens the pty (raw, 8 bits) and, if `linkPath` is not empty, a symlink to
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

    Clock& clock_;
    FarEndPort& port_;
    int master_ = -1;
    int slave_ = -1;  // held open so the master never sees a hang-up between users
    std::string slavePath_;
    std::string linkPath_;
    WallPacing pacing_;
    std::uint64_t dropped_ = 0;
};

}  // namespace emu
