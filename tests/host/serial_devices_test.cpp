// Device discovery: pty symlinks found and told apart from other links, who
// holds a pty and who plays its far end, and naming a device by its serial.
#include "serial_devices.h"
#include "temp_dir.h"
#include "test_pty.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace linkping {
namespace {

namespace fs = std::filesystem;

using Pty = TestPty;

TEST(SerialDevices, FindsPtySymlinksOnlyAndSkipsOtherEntries) {
    Pty pty;
    TempDir dir("linkping-dev");
    fs::create_symlink(pty.slave, dir.path + "/link");
    fs::create_symlink("/dev/pts/999999", dir.path + "/gone");
    fs::create_symlink("/dev/null", dir.path + "/null");
    std::ofstream(dir.path + "/file") << "x";

    DeviceSearch search;
    search.linkDirs = {dir.path, dir.path};  // a directory named twice is searched once
    search.useUdev = false;
    const auto devices = findSerialDevices(search);
    std::vector<const SerialDevice*> ptys;
    for (const auto& d : devices) {
        if (d.path.rfind(dir.path, 0) == 0) {
            ptys.push_back(&d);
        }
    }
    ASSERT_EQ(ptys.size(), 1u);
    EXPECT_EQ(ptys[0]->path, dir.path + "/link");
    EXPECT_EQ(ptys[0]->node, pty.slave);
    EXPECT_EQ(ptys[0]->kind, DeviceKind::Pty);

    search.extraPaths = {dir.path + "/file"};
    EXPECT_THROW(findSerialDevices(search), std::runtime_error);
}

TEST(SerialDevices, TellsTheFarEndFromAProgramHoldingThePort) {
    Pty pty;  // this process plays the far end
    TempDir dir("linkping-dev");
    fs::create_symlink(pty.slave, dir.path + "/link");
    DeviceSearch search;
    search.linkDirs = {dir.path};
    search.useUdev = false;

    auto devices = findSerialDevices(search);
    auto ours = [&](std::vector<SerialDevice>& ds) -> SerialDevice& {
        for (auto& d : ds) {
            if (d.path == dir.path + "/link")
                return d;
        }
        throw std::logic_error("link not listed");
    };
    markUse(devices, PortHolderScan(true));
    EXPECT_TRUE(ours(devices).use.holders.empty());
    ASSERT_EQ(ours(devices).use.farEnd.size(), 1u);
    EXPECT_EQ(ours(devices).use.farEnd[0].pid, getpid());

    {
        HoldingChild holder(-1, pty.slave);
        ASSERT_TRUE(holder.waitOpen(pty.slave));
        markUse(devices, PortHolderScan(true));
        ASSERT_EQ(ours(devices).use.holders.size(), 1u);
        EXPECT_EQ(ours(devices).use.holders[0].pid, holder.pid);
        EXPECT_EQ(ours(devices).use.holders[0].name, "sleep");

        const std::string table = formatDeviceList(devices, true);
        EXPECT_NE(table.find(dir.path + "/link  pty"), std::string::npos) << table;
        EXPECT_NE(table.find(fmt::format("by sleep (pid {})", holder.pid)), std::string::npos)
            << table;
        EXPECT_NE(table.find("-> " + pty.slave), std::string::npos) << table;
    }
    // Without the scan's own process, nothing holds it and no far end shows.
    markUse(devices, PortHolderScan());
    EXPECT_TRUE(ours(devices).use.holders.empty());
    EXPECT_TRUE(ours(devices).use.farEnd.empty());
}

TEST(SerialDevices, NamesADeviceByItsUsbSerial) {
    auto usb = [](std::string path, std::string serial, std::string intf = {}) {
        SerialDevice d;
        d.path = d.node = std::move(path);
        d.kind = DeviceKind::Usb;
        d.serial = std::move(serial);
        d.interface = std::move(intf);
        return d;
    };
    SerialDevice link = usb("/tmp/alias", "A5");  // a symlink to a listed adapter
    link.node = "/dev/ttyUSB0";
    const std::vector<SerialDevice> devices{usb("/dev/ttyUSB0", "A5"),
                                            usb("/dev/ttyUSB1", "FT2", "00"),
                                            usb("/dev/ttyUSB2", "FT2", "01"), link};
    EXPECT_EQ(deviceForSerial(devices, "A5"), "/dev/ttyUSB0");
    for (const char* bad : {"a5", ""}) {
        EXPECT_THROW(deviceForSerial(devices, bad), std::runtime_error) << bad;
    }
    try {
        deviceForSerial(devices, "FT2");
        ADD_FAILURE() << "two devices share the serial";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "serial number \"FT2\" names 2 devices (/dev/ttyUSB1, /dev/ttyUSB2): give "
                     "the device path instead");
    }
}

}  // namespace
}  // namespace linkping
