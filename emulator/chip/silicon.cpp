// Parsing and describing silicon corners.
#include "silicon.h"

#include <fmt/core.h>

#include <charconv>
#include <functional>
#include <span>
#include <vector>

#include "duration.h"

namespace emu {

namespace {

constexpr Picos kMicro = kPicosPerSecond / 1'000'000;
constexpr Picos kMilli = kPicosPerSecond / 1'000;

// The last port with pin interrupts (and so an edge select register).
constexpr unsigned kIesPorts = 6;

constexpr SiliconKey kKeys[] = {
    {"ies, pNies", "0|1|random", "1",
     "interrupt edge select at power-up, all ports or port N (1-6): 0 rising, 1 falling"},
    {"out, pNout", "0|1|random", "0", "output register at power-up, all ports or port N (1-10)"},
    {"sram", "zero|random", "zero", "SRAM contents at power-up"},
    {"pullup-rise", "DUR", "0", "from enabling a pull-up until the pin reads high"},
    {"pmr", "DUR", "0", "core-voltage change: CPM keeps the old level this long"},
    {"pmr-busy", "DUR", "0", "PMR_BUSY reads set only from this long after the request"},
    {"pmr-refuse", "N|always", "0",
     "core-voltage requests refused (invalid-transition flag) before one is carried out"},
    {"dco", "PERCENT", "0", "DCO error after calibration, -2.5 to 2.5"},
    {"tlv", "factory|erased|zero", "factory", "clock-system calibration in the device descriptor"},
    {"uncal", "PERCENT", "0",
     "without calibration: the DCO's error tuned with nominal constants, -10 to 10"},
    {"tx-start", "0|1bit", "0", "eUSCI: from a TXBUF write on an idle module to its start bit"},
    {"busy", "txbuf|startbit", "txbuf",
     "eUSCI: UCBUSY rises at the TXBUF write or at the start bit"},
    {"rxifg", "stop-end|stop-mid", "stop-end", "eUSCI: where in the stop bit RXIFG rises"},
    {"far-baud", "PERCENT", "0",
     "the far end's clock error, -10 to 10 (beyond about 4 the bytes are garbled: a link fault)"},
};

// Both ends' clocks may each be off by this much.
constexpr double kClockTolerancePercent = 2.5;
// How far a chip's DCO may lie from the nominal tuning constants, which its
// calibration data corrects (a guess: no published figure was found).
constexpr double kUncalibratedLimitPercent = 10.0;
// The far end's clock is not the chip's: an adapter's divisor for 24,000 bit/s
// can be far off, which is a link fault rather than a corner.
constexpr double kFarClockLimitPercent = 10.0;

[[noreturn]] void bad(std::string_view key, std::string_view value, std::string_view expected) {
    throw SiliconError(
        fmt::format("bad --silicon value '{}={}': {} takes {}", key, value, key, expected));
}

Silicon::Fill parseFill(std::string_view key, std::string_view v) {
    if (v == "0") {
        return Silicon::Fill::Zero;
    }
    if (v == "1") {
        return Silicon::Fill::Ones;
    }
    if (v == "random") {
        return Silicon::Fill::Random;
    }
    bad(key, v, "0, 1 or random");
}

Picos parseDur(std::string_view key, std::string_view v, Picos max) {
    Picos d = 0;
    try {
        d = parseDuration(v);
    } catch (const ScriptError&) {
        bad(key, v, "a duration (0, 50us, 1ms)");
    }
    if (d > max) {
        bad(key, v, fmt::format("a duration up to {} us", max / kMicro));
    }
    return d;
}

double parsePercent(std::string_view key, std::string_view v, double limit) {
    std::string_view number = v;
    if (number.ends_with('%')) {
        number.remove_suffix(1);
    }
    if (number.starts_with('+')) {
        number.remove_prefix(1);
    }
    double p = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), p);
    if (number.empty() || ec != std::errc() || end != number.data() + number.size() ||
        !(p >= -limit && p <= limit)) {  // written so that a NaN fails
        bad(key, v, fmt::format("a percentage from -{} to {}", limit, limit));
    }
    return p;
}

constexpr unsigned kMaxRefusals = 1000;

unsigned parseRefusals(std::string_view key, std::string_view v) {
    if (v == "always") {
        return Silicon::kRefuseAlways;
    }
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n > kMaxRefusals) {
        bad(key, v, fmt::format("a count from 0 to {} or always", kMaxRefusals));
    }
    return n;
}

// "p3ies" -> 3 for suffix "ies"; 0 when the key is not of that form.
unsigned portOf(std::string_view key, std::string_view suffix, unsigned ports) {
    if (!key.starts_with('p') || !key.ends_with(suffix)) {
        return 0;
    }
    const std::string_view digits = key.substr(1, key.size() - 1 - suffix.size());
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || n < 1 ||
        n > ports) {
        return 0;
    }
    return n;
}

void applyOne(std::string_view key, std::string_view v, Silicon& s) {
    if (key == "ies") {
        s.ies.fill(parseFill(key, v));
    } else if (key == "out") {
        s.out.fill(parseFill(key, v));
    } else if (const unsigned n = portOf(key, "ies", kIesPorts)) {
        s.ies[n - 1] = parseFill(key, v);
    } else if (const unsigned m = portOf(key, "out", Silicon::kPorts)) {
        s.out[m - 1] = parseFill(key, v);
    } else if (key == "sram") {
        if (v == "zero") {
            s.sram = Silicon::Fill::Zero;
        } else if (v == "random") {
            s.sram = Silicon::Fill::Random;
        } else {
            bad(key, v, "zero or random");
        }
    } else if (key == "pullup-rise") {
        s.pullupRise = parseDur(key, v, 100 * kMilli);
    } else if (key == "pmr") {
        s.pmr = parseDur(key, v, 100 * kMilli);
    } else if (key == "pmr-busy") {
        s.pmrBusyDelay = parseDur(key, v, 100 * kMilli);
    } else if (key == "pmr-refuse") {
        s.pmrRefuse = parseRefusals(key, v);
    } else if (key == "dco") {
        s.dcoErrorPercent = parsePercent(key, v, kClockTolerancePercent);
    } else if (key == "uncal") {
        s.uncalibratedErrorPercent = parsePercent(key, v, kUncalibratedLimitPercent);
    } else if (key == "tlv") {
        if (v == "factory") {
            s.tlv = Silicon::Tlv::Factory;
        } else if (v == "erased") {
            s.tlv = Silicon::Tlv::Erased;
        } else if (v == "zero") {
            s.tlv = Silicon::Tlv::Zero;
        } else {
            bad(key, v, "factory, erased or zero");
        }
    } else if (key == "tx-start") {
        if (v == "0") {
            s.txStart = Silicon::TxStart::Immediate;
        } else if (v == "1bit") {
            s.txStart = Silicon::TxStart::OneBit;
        } else {
            bad(key, v, "0 or 1bit");
        }
    } else if (key == "busy") {
        if (v == "txbuf") {
            s.busy = Silicon::Busy::AtTxbuf;
        } else if (v == "startbit") {
            s.busy = Silicon::Busy::AtStartBit;
        } else {
            bad(key, v, "txbuf or startbit");
        }
    } else if (key == "rxifg") {
        if (v == "stop-end") {
            s.rxifg = Silicon::RxIfg::StopEnd;
        } else if (v == "stop-mid") {
            s.rxifg = Silicon::RxIfg::StopMid;
        } else {
            bad(key, v, "stop-end or stop-mid");
        }
    } else if (key == "far-baud") {
        s.farBaudPercent = parseFarBaud(v, key);
    } else {
        throw SiliconError(fmt::format("unknown --silicon key '{}' (see --help)", key));
    }
}

const char* fillText(Silicon::Fill f) {
    switch (f) {
        case Silicon::Fill::Zero:
            return "0";
        case Silicon::Fill::Ones:
            return "1";
        default:
            return "random";
    }
}

std::string durText(Picos d) {
    if (d % kMicro == 0) {
        return fmt::format("{}us", d / kMicro);
    }
    return fmt::format("{}ns", d / 1000);
}

// Port registers as "key=value": one key for all ports when they agree.
void describePorts(std::vector<std::string>& parts, const char* all, const char* suffix,
                   std::span<const Silicon::Fill> fills, Silicon::Fill fallback) {
    bool same = true;
    for (auto f : fills) {
        same = same && f == fills[0];
    }
    if (same) {
        if (fills[0] != fallback) {
            parts.push_back(fmt::format("{}={}", all, fillText(fills[0])));
        }
        return;
    }
    for (std::size_t k = 0; k < fills.size(); ++k) {
        if (fills[k] != fallback) {
            parts.push_back(fmt::format("p{}{}={}", k + 1, suffix, fillText(fills[k])));
        }
    }
}

}  // namespace

double parseFarBaud(std::string_view value, std::string_view key) {
    return parsePercent(key, value, kFarClockLimitPercent);
}

std::string siliconTable() {
    std::string text;
    for (const SiliconKey& k : kKeys) {
        text +=
            fmt::format("  {:<12} {:<20} default {:<8} {}\n", k.key, k.values, k.fallback, k.what);
    }
    return text;
}

void applySilicon(std::string_view text, Silicon& s) {
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos || eq == 0) {
            throw SiliconError(
                fmt::format("bad --silicon item '{}': expected KEY=VALUE (see --help)", item));
        }
        applyOne(item.substr(0, eq), item.substr(eq + 1), s);
    }
}

Silicon randomSilicon(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    auto upTo = [&](Picos max) {
        return static_cast<Picos>(random() % (max / kMicro + 1)) * kMicro;
    };
    Silicon s;
    s.seed = seed;
    s.ies.fill(Silicon::Fill::Random);
    s.out.fill(Silicon::Fill::Random);
    s.sram = pick(2) != 0 ? Silicon::Fill::Random : Silicon::Fill::Zero;
    s.pullupRise = upTo(200 * kMicro);
    s.pmr = upTo(200 * kMicro);
    s.pmrBusyDelay = upTo(s.pmr);
    s.dcoErrorPercent = static_cast<double>(static_cast<int>(pick(51)) - 25) / 10.0;
    s.txStart = pick(2) != 0 ? Silicon::TxStart::OneBit : Silicon::TxStart::Immediate;
    s.busy = pick(2) != 0 ? Silicon::Busy::AtStartBit : Silicon::Busy::AtTxbuf;
    s.rxifg = pick(2) != 0 ? Silicon::RxIfg::StopMid : Silicon::RxIfg::StopEnd;
    s.farBaudPercent = static_cast<double>(static_cast<int>(pick(51)) - 25) / 10.0;
    // A few refusals, fewer than the image's attempts.
    s.pmrRefuse = pick(3);
    return s;
}

std::string describeSilicon(const Silicon& s) {
    const Silicon d;
    std::vector<std::string> parts;
    describePorts(parts, "ies", "ies", std::span(s.ies).first(kIesPorts), Silicon::Fill::Ones);
    describePorts(parts, "out", "out", s.out, Silicon::Fill::Zero);
    if (s.sram != d.sram) {
        parts.emplace_back("sram=random");
    }
    if (s.pullupRise != d.pullupRise) {
        parts.push_back("pullup-rise=" + durText(s.pullupRise));
    }
    if (s.pmr != d.pmr) {
        parts.push_back("pmr=" + durText(s.pmr));
    }
    if (s.pmrBusyDelay != d.pmrBusyDelay) {
        parts.push_back("pmr-busy=" + durText(s.pmrBusyDelay));
    }
    if (s.pmrRefuse != d.pmrRefuse) {
        parts.push_back(s.pmrRefuse == Silicon::kRefuseAlways
                            ? std::string("pmr-refuse=always")
                            : fmt::format("pmr-refuse={}", s.pmrRefuse));
    }
    if (s.dcoErrorPercent != d.dcoErrorPercent) {
        parts.push_back(fmt::format("dco={}", s.dcoErrorPercent));
    }
    if (s.tlv != d.tlv) {
        parts.push_back(s.tlv == Silicon::Tlv::Erased ? "tlv=erased" : "tlv=zero");
    }
    if (s.uncalibratedErrorPercent != d.uncalibratedErrorPercent) {
        parts.push_back(fmt::format("uncal={}", s.uncalibratedErrorPercent));
    }
    if (s.txStart != d.txStart) {
        parts.emplace_back("tx-start=1bit");
    }
    if (s.busy != d.busy) {
        parts.emplace_back("busy=startbit");
    }
    if (s.rxifg != d.rxifg) {
        parts.emplace_back("rxifg=stop-mid");
    }
    if (s.farBaudPercent != d.farBaudPercent) {
        parts.push_back(fmt::format("far-baud={}", s.farBaudPercent));
    }
    std::string text;
    for (const auto& p : parts) {
        text += (text.empty() ? "" : ",") + p;
    }
    return text.empty() ? "default" : text;
}

std::uint8_t powerUpByte(Silicon::Fill f, std::mt19937_64& random) {
    switch (f) {
        case Silicon::Fill::Zero:
            return 0x00;
        case Silicon::Fill::Ones:
            return 0xFF;
        default:
            return static_cast<std::uint8_t>(random());
    }
}

}  // namespace emu
