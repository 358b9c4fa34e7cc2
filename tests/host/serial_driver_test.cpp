// SerialPort against a driver that refuses the custom rate through termios2
// and offers the older custom divisor: the divisor is set, and on closing the
// output is drained before the divisor and the line settings are put back.
// Its own file: <asm/termbits.h> clashes with <termios.h>.
#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>
#include <cerrno>
#include <string>
#include <vector>

#include "serial_port.h"
#include "test_pty.h"

namespace linkping {
namespace {

struct Driver {
    serial_struct settings{};
    std::vector<std::string> calls;
};
Driver driver;

// A pty stands in for the UART; the divisor lives here, as a driver would keep it.
int olderDriver(int fd, unsigned long request, unsigned long arg) {
    switch (request) {
        case TCSETS2: {
            const auto* t = reinterpret_cast<const termios2*>(arg);
            if ((t->c_cflag & CBAUD) == BOTHER) {
                errno = EINVAL;
                return -1;
            }
            driver.calls.push_back("line");
            break;
        }
        case TIOCGSERIAL:
            *reinterpret_cast<serial_struct*>(arg) = driver.settings;
            return 0;
        case TIOCSSERIAL:
            driver.settings = *reinterpret_cast<const serial_struct*>(arg);
            driver.calls.push_back("divisor " + std::to_string(driver.settings.custom_divisor));
            return 0;
        case TCSBRK:
            driver.calls.push_back("drain");
            break;
        default:
            break;
    }
    return ::ioctl(fd, request, arg);
}

TEST(SerialPort, CustomDivisorIsSetThenPutBackAfterTheOutputDrained) {
    driver = {};
    driver.settings.baud_base = 1'500'000;  // 1.5 MHz / 63 = 23,810 bit/s, within 1 %
    driver.settings.flags = 0;
    driver.settings.custom_divisor = 0;
    TestPty pty;
    {
        std::string notice;
        SerialPort port(pty.slave, notice, olderDriver);
        EXPECT_NE(notice.find("custom divisor"), std::string::npos) << notice;
        EXPECT_EQ(driver.settings.custom_divisor, 63);
        EXPECT_EQ(driver.settings.flags & ASYNC_SPD_MASK, ASYNC_SPD_CUST);
        driver.calls.clear();
    }
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"drain", "divisor 0", "line"}));
    EXPECT_EQ(driver.settings.flags, 0);
}

}  // namespace
}  // namespace linkping
