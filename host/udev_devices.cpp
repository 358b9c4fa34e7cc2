// Enumeration through libudev. Attributes are read from the USB device
// itself (sysfs) first, since a container has no udev database; the
// database's names are the fallback.
#include "udev_devices.h"

#include <libudev.h>
#include <sys/stat.h>

#include <memory>

namespace linkping {
namespace {

struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevUnref>;

std::string text(const char* s) {
    return s ? std::string(s) : std::string();
}

std::string attribute(udev_device* d, const char* name) {
    return d ? text(udev_device_get_sysattr_value(d, name)) : std::string();
}

// The serial core's names for the UART types it reports most often.
std::string uartName(const std::string& type) {
    static const char* const names[] = {"",       "8250",  "16450",   "16550", "16550A",
                                        "Cirrus", "16650", "16650V2", "16750"};
    if (type.size() == 1 && type[0] >= '1' && type[0] <= '8') {
        return std::string(names[type[0] - '0']) + " UART";
    }
    return type.empty() ? "" : "UART type " + type;
}

std::string firstOf(std::string a, const std::string& b) {
    return a.empty() ? b : a;
}

// The driver of the nearest device above the tty that has one. The serial
// core's own port and controller devices ("serial-base") are skipped: their
// driver is the core, not the UART's.
std::string driverOf(udev_device* d) {
    for (udev_device* p = udev_device_get_parent(d); p; p = udev_device_get_parent(p)) {
        if (text(udev_device_get_subsystem(p)) == "serial-base") {
            continue;
        }
        if (const char* drv = udev_device_get_driver(p)) {
            return drv;
        }
    }
    return {};
}

}  // namespace

std::vector<SerialDevice> udevSerialDevices() {
    std::vector<SerialDevice> found;
    UdevPtr<udev> u(udev_new());
    if (!u) {
        return found;
    }
    UdevPtr<udev_enumerate> e(udev_enumerate_new(u.get()));
    if (!e || udev_enumerate_add_match_subsystem(e.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(e.get()) < 0) {
        return found;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
        UdevPtr<udev_device> d(
            udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
        if (!d) {
            continue;
        }
        // Virtual consoles, ptys and the like have no hardware above them.
        const char* node = udev_device_get_devnode(d.get());
        if (!node || !udev_device_get_parent(d.get())) {
            continue;
        }
        // The serial core reserves ports with no UART behind them as type 0.
        if (attribute(d.get(), "type") == "0") {
            continue;
        }
        struct stat st {};
        if (stat(node, &st) != 0 || !S_ISCHR(st.st_mode)) {
            continue;  // not in this /dev (a container's)
        }
        SerialDevice dev;
        dev.path = node;
        dev.node = node;
        dev.rdev = st.st_rdev;
        dev.detailed = true;
        dev.driver = driverOf(d.get());
        udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(d.get(), "usb", "usb_device");
        if (usb) {
            udev_device* intf =
                udev_device_get_parent_with_subsystem_devtype(d.get(), "usb", "usb_interface");
            dev.kind = DeviceKind::Usb;
            dev.vendorId = firstOf(attribute(usb, "idVendor"),
                                   text(udev_device_get_property_value(d.get(), "ID_VENDOR_ID")));
            dev.productId = firstOf(attribute(usb, "idProduct"),
                                    text(udev_device_get_property_value(d.get(), "ID_MODEL_ID")));
            dev.manufacturer =
                firstOf(attribute(usb, "manufacturer"),
                        text(udev_device_get_property_value(d.get(), "ID_VENDOR_FROM_DATABASE")));
            dev.product =
                firstOf(attribute(usb, "product"),
                        text(udev_device_get_property_value(d.get(), "ID_MODEL_FROM_DATABASE")));
            dev.serial = firstOf(attribute(usb, "serial"),
                                 text(udev_device_get_property_value(d.get(), "ID_SERIAL_SHORT")));
            dev.interface = attribute(intf, "bInterfaceNumber");
        } else {
            dev.kind = DeviceKind::Uart;
            dev.product = uartName(attribute(d.get(), "type"));
        }
        found.push_back(std::move(dev));
    }
    return found;
}

}  // namespace linkping
