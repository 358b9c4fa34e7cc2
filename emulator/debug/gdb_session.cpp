// The packets gdb sends to a bare-metal, single-thread target and their answers.
#include "debug/gdb_session.h"

#include <fmt/core.h>

#include <algorithm>
#include <optional>

#include "debug/rsp_packet.h"
#include "debug/target_description.h"

namespace emu::debug {
namespace {

constexpr char kError[] = "E01";

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// "addr,len" (what follows may start with ':' or ';' and is returned in rest).
struct AddressLength {
    std::uint64_t address;
    std::uint64_t length;
    std::string_view rest;
};

std::optional<AddressLength> parseAddressLength(std::string_view args) {
    const auto comma = args.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    const auto end = args.find_first_of(":;", comma + 1);
    const auto address = parseHexNumber(args.substr(0, comma));
    const auto length = parseHexNumber(args.substr(comma + 1, end - comma - 1));
    if (!address || !length || *address > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return AddressLength{*address, *length,
                         end == std::string_view::npos ? std::string_view{} : args.substr(end)};
}

unsigned registerBytes(unsigned n) {
    return registers()[n].bits / 8;
}

}  // namespace

std::vector<std::string> GdbSession::consoleOutput(std::string_view text) {
    constexpr std::size_t kChunk = 512;
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size(); at += kChunk) {
        out.push_back("O" + toHex(text.substr(at, kChunk)));
    }
    return out;
}

std::string GdbSession::stopReply(const StopEvent& e) {
    std::string reply;
    switch (e.why) {
        case StopEvent::Why::Exited:
            reply = fmt::format("W{:02x}", e.exitCode & 0xFF);
            break;
        case StopEvent::Why::Signal:
            reply = fmt::format("T{:02x}", e.signal & 0xFF);
            break;
        case StopEvent::Why::Breakpoint:
            reply = "T05";
            if (e.kind == BreakKind::Hardware && hwbreak_) {
                reply += "hwbreak:;";
            } else if (e.kind == BreakKind::Software && swbreak_) {
                reply += "swbreak:;";
            }
            break;
        case StopEvent::Why::Watchpoint: {
            const char* name = e.kind == BreakKind::Read     ? "rwatch"
                               : e.kind == BreakKind::Access ? "awatch"
                                                             : "watch";
            reply = fmt::format("T05{}:{:x};", name, e.dataAddress);
            break;
        }
    }
    lastStop_ = reply;
    return reply;
}

std::string GdbSession::readRegisters() {
    std::string out;
    for (unsigned n = 0; n < registers().size(); ++n) {
        const unsigned bytes = registerBytes(n);
        if (auto v = target_.readRegister(n)) {
            out += toHexLe(*v, bytes);
        } else {
            out.append(2 * bytes, 'x');
        }
    }
    return out;
}

std::string GdbSession::writeRegisters(std::string_view hex) {
    std::size_t at = 0;
    for (unsigned n = 0; n < registers().size() && at < hex.size(); ++n) {
        const unsigned digits = 2 * registerBytes(n);
        if (hex.size() - at < digits) {
            return kError;
        }
        const std::string_view field = hex.substr(at, digits);
        at += digits;
        if (field.find('x') != std::string_view::npos) {
            continue;  // left as it is
        }
        const auto v = fromHexLe(field);
        if (!v || !target_.writeRegister(n, *v)) {
            return kError;
        }
    }
    return at == hex.size() ? "OK" : kError;
}

std::string GdbSession::readRegister(std::string_view args) {
    const auto n = parseHexNumber(args);
    if (!n || *n >= registers().size()) {
        return kError;
    }
    const auto index = static_cast<unsigned>(*n);
    const auto v = target_.readRegister(index);
    return v ? toHexLe(*v, registerBytes(index)) : std::string(2 * registerBytes(index), 'x');
}

std::string GdbSession::writeRegister(std::string_view args) {
    const auto eq = args.find('=');
    if (eq == std::string_view::npos) {
        return kError;
    }
    const auto n = parseHexNumber(args.substr(0, eq));
    if (!n || *n >= registers().size()) {
        return kError;
    }
    const auto index = static_cast<unsigned>(*n);
    const std::string_view field = args.substr(eq + 1);
    const auto v = fromHexLe(field);
    if (field.size() != 2 * registerBytes(index) || !v || !target_.writeRegister(index, *v)) {
        return kError;
    }
    return "OK";
}

std::string GdbSession::readMemory(std::string_view args) {
    const auto a = parseAddressLength(args);
    if (!a || !a->rest.empty()) {
        return kError;
    }
    // The answer must fit a packet; gdb asks again for the rest.
    const std::size_t n = std::min<std::uint64_t>(a->length, kPacketSize / 2);
    const auto bytes = target_.readMemory(static_cast<std::uint32_t>(a->address), n);
    if (bytes.empty() && n != 0) {
        return kError;
    }
    return toHex(bytes);
}

std::string GdbSession::writeMemory(std::string_view args, bool binary) {
    const auto a = parseAddressLength(args);
    if (!a || a->rest.empty() || a->rest[0] != ':') {
        return kError;
    }
    const std::string_view data = a->rest.substr(1);
    std::vector<std::uint8_t> bytes;
    if (binary) {
        bytes.assign(data.begin(), data.end());
    } else if (auto decoded = fromHex(data)) {
        bytes = std::move(*decoded);
    } else {
        return kError;
    }
    if (bytes.size() != a->length) {
        return kError;
    }
    if (bytes.empty()) {
        return "OK";  // gdb's probe for binary writes
    }
    if (a->address + bytes.size() > 0x100000000ull) {
        return kError;
    }
    return target_.writeMemory(static_cast<std::uint32_t>(a->address), bytes) ? "OK" : kError;
}

std::string GdbSession::breakpoint(std::string_view args, bool insert) {
    const auto comma = args.find(',');
    if (comma != 1 || args[0] < '0' || args[0] > '4') {
        return "";  // a kind this target does not know
    }
    const auto a = parseAddressLength(args.substr(2));
    if (!a || a->length == 0 || a->length > 0xFFFFFFFFu) {
        return kError;
    }
    const auto kind = static_cast<BreakKind>(args[0] - '0');
    const auto address = static_cast<std::uint32_t>(a->address);
    const auto length = static_cast<std::uint32_t>(a->length);
    const bool ok = insert ? target_.insertBreak(kind, address, length)
                           : target_.removeBreak(kind, address, length);
    return ok ? "OK" : kError;
}

namespace {

// One piece of an object read through qXfer ("offset,length").
std::string xferPiece(const std::string& object, std::string_view args) {
    const auto a = parseAddressLength(args);
    if (!a || !a->rest.empty()) {
        return kError;
    }
    if (a->address >= object.size()) {
        return "l";
    }
    const std::string_view part =
        std::string_view(object).substr(a->address, std::min<std::uint64_t>(a->length, 4096));
    const bool last = a->address + part.size() >= object.size();
    return (last ? "l" : "m") + escapeBinary(part);
}

// gdb's CRC-32 for qCRC (polynomial 0x04C11DB7, most significant bit first,
// starting from all ones, no final inversion).
std::uint32_t crc32(std::uint32_t crc, const std::vector<std::uint8_t>& bytes) {
    for (const std::uint8_t b : bytes) {
        crc ^= static_cast<std::uint32_t>(b) << 24;
        for (int i = 0; i < 8; ++i) {
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    }
    return crc;
}

}  // namespace

std::string GdbSession::featuresRead(std::string_view args) {
    // "target.xml:offset,length"
    const auto colon = args.find(':');
    if (colon == std::string_view::npos || args.substr(0, colon) != "target.xml") {
        return "E00";
    }
    return xferPiece(targetXml(), args.substr(colon + 1));
}

std::string GdbSession::memoryMapRead(std::string_view args) {
    // ":offset,length" (the annex is empty)
    const std::string map = target_.memoryMap();
    if (map.empty() || args.empty() || args[0] != ':') {
        return "E00";
    }
    return xferPiece(map, args.substr(1));
}

std::string GdbSession::crc(std::string_view args) {
    // "addr,length": compare-sections checks each section with it.
    const auto a = parseAddressLength(args);
    if (!a || !a->rest.empty() || a->length > 0x100000000ull - a->address) {
        return kError;
    }
    std::uint32_t value = 0xFFFFFFFFu;
    for (std::uint64_t at = 0; at < a->length;) {
        const std::size_t n = std::min<std::uint64_t>(a->length - at, 0x10000);
        const auto bytes = target_.readMemory(static_cast<std::uint32_t>(a->address + at), n);
        if (bytes.size() != n) {
            return kError;
        }
        value = crc32(value, bytes);
        at += n;
    }
    return fmt::format("C{:x}", value);
}

std::string GdbSession::flashPacket(std::string_view packet) {
    if (startsWith(packet, "vFlashErase:")) {
        const auto a = parseAddressLength(packet.substr(12));
        if (!a || !a->rest.empty() || a->length > 0xFFFFFFFFu) {
            return kError;
        }
        return target_.flashErase(static_cast<std::uint32_t>(a->address),
                                  static_cast<std::uint32_t>(a->length))
                   ? "OK"
                   : kError;
    }
    if (startsWith(packet, "vFlashWrite:")) {
        // "addr:binary data"
        const std::string_view args = packet.substr(12);
        const auto colon = args.find(':');
        const auto address = parseHexNumber(args.substr(0, colon));
        if (colon == std::string_view::npos || !address ||
            *address + (args.size() - colon - 1) > 0x100000000ull) {
            return kError;
        }
        const std::string_view data = args.substr(colon + 1);
        return target_.flashWrite(static_cast<std::uint32_t>(*address),
                                  std::vector<std::uint8_t>(data.begin(), data.end()))
                   ? "OK"
                   : kError;
    }
    if (packet == "vFlashDone") {
        return target_.flashDone() ? "OK" : kError;
    }
    return "";
}

GdbSession::Result GdbSession::monitor(std::string_view hex) {
    Result r;
    const auto bytes = fromHex(hex);
    if (!bytes) {
        r.replies.push_back(kError);
        return r;
    }
    // A failed command says why on the console and still ends with OK, as
    // OpenOCD and QEMU do: gdb turns any error reply to qRcmd into an error of
    // its own ("Protocol error with Rcmd"), which ends a command file.
    std::string output;
    target_.monitor(std::string(bytes->begin(), bytes->end()), output);
    r.replies = consoleOutput(output);
    r.replies.push_back("OK");
    return r;
}

GdbSession::Result GdbSession::resume(std::string_view packet) {
    // c[addr], s[addr], Csig[;addr], Ssig[;addr]
    Result r;
    const char what = packet[0];
    std::string_view args = packet.substr(1);
    if (what == 'C' || what == 'S') {
        const auto semi = args.find(';');
        if (!parseHexNumber(args.substr(0, semi))) {
            r.replies.push_back(kError);
            return r;
        }
        args = semi == std::string_view::npos ? std::string_view{} : args.substr(semi + 1);
    }
    if (!args.empty()) {
        const auto pc = parseHexNumber(args);
        if (!pc || *pc > 0xFFFFFFFFu || !target_.writeRegister(regNumber(CoreRegister::Pc), *pc)) {
            r.replies.push_back(kError);
            return r;
        }
    }
    if (what == 's' || what == 'S') {
        r.replies.push_back(stopReply(target_.step()));
    } else {
        r.action = Action::Continue;
    }
    return r;
}

GdbSession::Result GdbSession::vPacket(std::string_view packet) {
    Result r;
    if (packet == "vCont?") {
        r.replies.push_back("vCont;c;C;s;S");
    } else if (startsWith(packet, "vCont;")) {
        // One thread: the first action is the one that applies to it.
        const std::string_view action = packet.substr(6, packet.find_first_of(";:", 6) - 6);
        if (action == "c" || (action.size() == 3 && action[0] == 'C')) {
            r.action = Action::Continue;
        } else if (action == "s" || (action.size() == 3 && action[0] == 'S')) {
            r.replies.push_back(stopReply(target_.step()));
        } else {
            r.replies.push_back(kError);
        }
    } else if (startsWith(packet, "vFlash")) {
        r.replies.push_back(flashPacket(packet));
    } else if (startsWith(packet, "vKill")) {
        r.replies.push_back("OK");
        r.action = Action::Kill;
    } else {
        r.replies.push_back("");  // vMustReplyEmpty, vFile, vRun...: not here
    }
    return r;
}

GdbSession::Result GdbSession::query(std::string_view packet) {
    Result r;
    std::string reply;
    if (startsWith(packet, "qSupported")) {
        const std::string_view features = packet.size() > 11 ? packet.substr(11) : "";
        swbreak_ = features.find("swbreak+") != std::string_view::npos;
        hwbreak_ = features.find("hwbreak+") != std::string_view::npos;
        reply = fmt::format(
            "PacketSize={:x};qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+;"
            "vContSupported+",
            kPacketSize);
        if (!target_.memoryMap().empty()) {
            reply += ";qXfer:memory-map:read+";
        }
    } else if (startsWith(packet, "qXfer:features:read:")) {
        reply = featuresRead(packet.substr(20));
    } else if (startsWith(packet, "qXfer:memory-map:read:")) {
        reply = memoryMapRead(packet.substr(22));
    } else if (startsWith(packet, "qCRC:")) {
        reply = crc(packet.substr(5));
    } else if (packet == "qAttached" || startsWith(packet, "qAttached:")) {
        reply = "1";  // the board was running before: detach lets it go on
    } else if (startsWith(packet, "qRcmd,")) {
        return monitor(packet.substr(6));
    } else if (packet == "QStartNoAckMode") {
        reply = "OK";
        noAck_ = true;  // this reply is the last one acknowledged
    }
    r.replies.push_back(reply);
    return r;
}

GdbSession::Result GdbSession::handle(std::string_view packet) {
    Result r;
    if (packet.empty()) {
        r.replies.push_back("");
        return r;
    }
    const std::string_view args = packet.substr(1);
    switch (packet[0]) {
        case '?':
            r.replies.push_back(lastStop_);
            return r;
        case 'g':
            r.replies.push_back(readRegisters());
            return r;
        case 'G':
            r.replies.push_back(writeRegisters(args));
            return r;
        case 'p':
            r.replies.push_back(readRegister(args));
            return r;
        case 'P':
            r.replies.push_back(writeRegister(args));
            return r;
        case 'm':
            r.replies.push_back(readMemory(args));
            return r;
        case 'M':
            r.replies.push_back(writeMemory(args, false));
            return r;
        case 'X':
            r.replies.push_back(writeMemory(args, true));
            return r;
        case 'Z':
        case 'z':
            r.replies.push_back(breakpoint(args, packet[0] == 'Z'));
            return r;
        case 'c':
        case 'C':
        case 's':
        case 'S':
            return resume(packet);
        case 'v':
            return vPacket(packet);
        case 'q':
        case 'Q':
            return query(packet);
        case 'H':
        case 'T':
            r.replies.push_back("OK");  // the one thread is always there
            return r;
        case 'D':
            r.replies.push_back("OK");
            r.action = Action::Detach;
            return r;
        case 'k':
            r.action = Action::Kill;  // no reply
            return r;
        default:
            r.replies.push_back("");
            return r;
    }
}

}  // namespace emu::debug
