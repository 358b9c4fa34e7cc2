// The interrupt controller's choice of the exception to take and what an
// exception return leaves pending, on its registers as the firmware sets them.
#include <gtest/gtest.h>

#include "fakes.h"
#include "scs.h"

namespace emu::test {
namespace {

constexpr unsigned kUart = chip::kUart.line(0), kPort1 = chip::kPorts.line(0);

struct Nvic {
    FakeReporter reporter;
    SystemControl scs{reporter};

    void enable(unsigned line, std::uint8_t priority) {
        scs.write(SystemControl::lineRegister(SystemControl::kIser, line), 4,
                  SystemControl::lineBit(line));
        scs.write(SystemControl::kIpr + line, 1, priority);
    }
    std::optional<unsigned> next() const { return scs.preempting(false, 0, false); }
};

TEST(Nvic, TheBetterPriorityAndOnATieTheLowerNumberIsTaken) {
    struct Case {
        const char* what;
        std::uint8_t uart, port1;
        unsigned taken;
    };
    for (const Case c :
         {Case{"equal priorities: the lower exception number", 0x40, 0x40, kUart},
          Case{"port 1 better", 0x40, 0x20, kPort1}, Case{"eUSCI better", 0x20, 0x40, kUart}}) {
        SCOPED_TRACE(c.what);
        Nvic n;
        n.enable(kUart, c.uart);
        n.enable(kPort1, c.port1);
        // Raised in the other order than the numbers, so that order cannot decide.
        n.scs.setLine(kPort1, true);
        n.scs.setLine(kUart, true);
        EXPECT_EQ(n.next(), kFirstDeviceInterrupt + c.taken);
    }
}

TEST(Nvic, ALineStillHighAtExceptionReturnIsPendingAgain) {
    Nvic n;
    n.enable(kPort1, 0x40);
    const unsigned e = kFirstDeviceInterrupt + kPort1;
    n.scs.setLine(kPort1, true);
    ASSERT_EQ(n.next(), e);
    n.scs.activate(e);
    EXPECT_FALSE(n.scs.isPending(e));
    n.scs.deactivate(e);  // the handler did not clear its flag
    EXPECT_TRUE(n.scs.isPending(e));
    EXPECT_EQ(n.next(), e) << "it is taken again, as on the chip";

    n.scs.activate(e);
    n.scs.setLine(kPort1, false);  // this time the handler clears it
    n.scs.deactivate(e);
    EXPECT_FALSE(n.scs.isPending(e));
    EXPECT_FALSE(n.next());
}

}  // namespace
}  // namespace emu::test
