// The link to the instrument on the PC side: a serial device (or pseudo-terminal)
// opened raw at 24,000 bit/s 8N1, held exclusively, restored when closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace linkping {

// Any failure on the link; what() is one line meant for the user.
class LinkError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The driver calls SerialPort makes (ioctl), so a test can stand in for a driver.
using DeviceControl = int (*)(int fd, unsigned long request, unsigned long arg);
int deviceControl(int fd, unsigned long request, unsigned long arg);

class SerialPort {
  public:
    // Opens `path`, takes it exclusively and sets raw 8N1 at 24,000 bit/s. The
    // custom rate goes through termios2/BOTHER; where the driver refuses it the
    // legacy custom-divisor interface is tried and `notice` says so. Throws
    // LinkError for a missing, busy or non-terminal device or a refused rate.
    SerialPort(const std::string& path, std::string& notice, DeviceControl control = deviceControl);
    // Waits for the output to drain, then restores the settings found.
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Throws away whatever the device has received and not yet been read.
    void discardInput();
    // Writes all bytes (waits while the driver's buffer is full). Throws LinkError.
    void write(std::span<const std::uint8_t> bytes);
    // Reads what is available without waiting; returns 0 when nothing is.
    // Throws LinkError when the device has gone (hang-up, I/O error).
    std::size_t readSome(std::span<std::uint8_t> into);

  private:
    // Puts back the driver's divisor (if changed) and the line settings found.
    void restore();

    std::string path_;
    DeviceControl io_;
    int fd_ = -1;
    bool restore_ = false;
    alignas(8) unsigned char saved_[64];  // the device's settings before we changed them
    bool restoreDriver_ = false;
    alignas(8) unsigned char savedDriver_[128];  // its custom divisor settings, where changed
};

}  // namespace linkping
