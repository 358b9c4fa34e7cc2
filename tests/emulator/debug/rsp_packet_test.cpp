// Packet framing: whatever arrives on the connection, the decoder hands back
// only packets whose checksum holds, with escapes resolved, and keeps going.
#include "debug/rsp_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace emu::debug {
namespace {

using Kind = RspEvent::Kind;

std::vector<RspEvent> decode(const std::string& bytes, bool oneByOne = false) {
    RspDecoder d;
    std::vector<RspEvent> out;
    if (oneByOne) {
        for (char c : bytes) {
            d.feed(std::string(1, c), out);
        }
    } else {
        d.feed(bytes, out);
    }
    return out;
}

std::string describe(const std::vector<RspEvent>& events) {
    std::string s;
    for (const auto& e : events) {
        switch (e.kind) {
            case Kind::Packet:
                s += "[" + e.payload + "]";
                break;
            case Kind::BadPacket:
                s += "bad ";
                break;
            case Kind::Interrupt:
                s += "^C ";
                break;
            case Kind::Ack:
                s += "+ ";
                break;
            case Kind::Nak:
                s += "- ";
                break;
        }
    }
    return s;
}

TEST(RspDecoder, TakesOnlyWellFormedPacketsAndRecovers) {
    struct Case {
        std::string input;
        std::string events;
    };
    const Case cases[] = {
        {"$g#67", "[g]"},
        {"$g#6A", "bad "},             // wrong checksum
        {"$qC#B4", "[qC]"},            // upper-case checksum digits
        {"$g#zz$g#67", "bad [g]"},     // checksum not hex
        {"+$m0,4#fd-", "+ [m0,4]- "},  // acknowledgements around a packet
        {"\x03", "^C "},               // interrupt between packets
        {"noise$?#3f", "[?]"},         // bytes between packets are dropped
        {"$m0,4$g#67", "bad [g]"},     // a new start abandons the broken packet
        {"$X0,1:}\x03#"
         "9f",
         "[X0,1:#]"},  // escaped '#'
        {"$X0,1:\x03#"
         "22",
         "[X0,1:\x03]"},  // 0x03 inside a packet is data
        {"$#00", "[]"},   // empty packet
        {"$g#6", ""},     // incomplete: nothing yet
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(decode(c.input)), c.events) << c.input;
        EXPECT_EQ(describe(decode(c.input, true)), c.events) << c.input << " byte by byte";
    }
}

TEST(RspDecoder, DropsAnOversizedPacketThenGoesOn) {
    std::string big = "$" + std::string(RspDecoder::kMaxPayload + 10, 'a') + "#00";
    EXPECT_EQ(describe(decode(big + "$g#67")), "bad [g]");
}

TEST(RspFraming, EveryByteSurvivesEscapingAndFraming) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    const std::string framed = framePacket(escapeBinary(all));
    EXPECT_EQ(framed.find('$', 1), std::string::npos);
    EXPECT_EQ(framed.find('#'), framed.size() - 3);
    const auto events = decode(framed);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].kind, Kind::Packet);
    EXPECT_EQ(events[0].payload, all);
    EXPECT_EQ(framePacket("OK"), "$OK#9a");
}

TEST(RspHex, EncodesAndRejects) {
    EXPECT_EQ(toHexLe(0x12345678, 4), "78563412");
    EXPECT_EQ(fromHexLe("78563412"), 0x12345678u);
    EXPECT_EQ(fromHexLe("0000000000000840"), 0x4008000000000000u);
    EXPECT_EQ(parseHexNumber("2000000C"), 0x2000000Cu);
    for (const char* bad : {"", "12g4", "11223344556677889"}) {
        EXPECT_FALSE(parseHexNumber(bad)) << bad;
    }
    for (const char* bad : {"1", "zz", "1x"}) {
        EXPECT_FALSE(fromHex(bad)) << bad;
    }
    EXPECT_FALSE(fromHexLe(""));
    EXPECT_FALSE(fromHexLe("001122334455667788"));  // more than 8 bytes
}

}  // namespace
}  // namespace emu::debug
