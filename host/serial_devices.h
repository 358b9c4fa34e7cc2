// The serial devices on this machine, for `linkping --list` and for naming a
// USB adapter by its serial number instead of a /dev path that changes
// between plugs.
//
// Where they come from:
// - USB adapters, USB modems (CDC ACM) and on-board UARTs: the tty devices
//   libudev knows that sit on real hardware, with the USB vendor, product and
//   serial number where there is a USB device above them. UART ports the
//   kernel reserves without hardware behind them (serial type "unknown") are
//   left out.
// - Without device information (no sysfs, a container's own /dev): whatever
//   /dev/ttyUSB*, /dev/ttyACM* and /dev/ttyS* exist, the last only when the
//   driver reports a UART behind them.
// - Pseudo-terminals: only through a symlink to /dev/pts/N, since bare ptys
//   are mostly terminal windows. Symlinks are looked for in the top level of
//   /dev, /tmp, $TMPDIR, $XDG_RUNTIME_DIR and the current directory, and at
//   any paths given.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "port_holders.h"

namespace linkping {

enum class DeviceKind { Usb, Uart, Pty, Other };

struct SerialDevice {
    std::string path;  // as the user would name it: /dev/ttyUSB0, or the symlink
    std::string node;  // the device node it is, e.g. /dev/pts/3
    DeviceKind kind = DeviceKind::Other;
    dev_t rdev = 0;
    std::string driver;    // kernel driver, e.g. ftdi_sio, cdc_acm, serial
    std::string vendorId;  // USB, four hex digits
    std::string productId;
    std::string manufacturer;  // USB strings, when the device gives them
    std::string product;
    std::string serial;
    std::string interface;  // USB interface number, for adapters with several ports
    bool detailed = false;  // known to libudev, not only as a name in /dev
    PortUse use;
};

struct DeviceSearch {
    std::vector<std::string> extraPaths;  // also list these (symlinks or nodes)
    std::vector<std::string> linkDirs;    // where pty symlinks are looked for; empty: the usual
    bool useUdev = true;                  // false: only what /dev shows
};

// The directories searched for pty symlinks when none are given.
std::vector<std::string> defaultLinkDirs();

// Every device found, without who holds it. Throws std::runtime_error for an
// extra path that is not a terminal device.
std::vector<SerialDevice> findSerialDevices(const DeviceSearch& search);

// Fills in `use` from a scan of /proc.
void markUse(std::vector<SerialDevice>& devices, const PortHolderScan& scan);

// The device whose USB serial number is `serial`. Throws std::runtime_error
// (one line) when there is none, or more than one.
std::string deviceForSerial(const std::vector<SerialDevice>& devices, const std::string& serial);

// The table `--list` prints, one line per device, and a closing note when the
// scan for holders could not see every process.
std::string formatDeviceList(const std::vector<SerialDevice>& devices, bool holdersComplete);

// All of the above for `--list`: the table of every device found, with the
// extra paths. Throws std::runtime_error as findSerialDevices.
std::string listDevices(const std::vector<std::string>& extraPaths);

}  // namespace linkping
