// Register table and target description of the Cortex-M4F.
#include "debug/target_description.h"

#include <array>

namespace emu::debug {
namespace {

constexpr std::array<RegisterInfo, regNumber(CoreRegister::Count)> kRegisters = {{
    {"r0", 32, "int", "general"},        {"r1", 32, "int", "general"},
    {"r2", 32, "int", "general"},        {"r3", 32, "int", "general"},
    {"r4", 32, "int", "general"},        {"r5", 32, "int", "general"},
    {"r6", 32, "int", "general"},        {"r7", 32, "int", "general"},
    {"r8", 32, "int", "general"},        {"r9", 32, "int", "general"},
    {"r10", 32, "int", "general"},       {"r11", 32, "int", "general"},
    {"r12", 32, "int", "general"},       {"sp", 32, "data_ptr", "general"},
    {"lr", 32, "int", "general"},        {"pc", 32, "code_ptr", "general"},
    {"xpsr", 32, "int", "general"},      {"msp", 32, "data_ptr", "general"},
    {"psp", 32, "data_ptr", "general"},  {"primask", 32, "int", "general"},
    {"basepri", 32, "int", "general"},   {"faultmask", 32, "int", "general"},
    {"control", 32, "int", "general"},   {"d0", 64, "ieee_double", "float"},
    {"d1", 64, "ieee_double", "float"},  {"d2", 64, "ieee_double", "float"},
    {"d3", 64, "ieee_double", "float"},  {"d4", 64, "ieee_double", "float"},
    {"d5", 64, "ieee_double", "float"},  {"d6", 64, "ieee_double", "float"},
    {"d7", 64, "ieee_double", "float"},  {"d8", 64, "ieee_double", "float"},
    {"d9", 64, "ieee_double", "float"},  {"d10", 64, "ieee_double", "float"},
    {"d11", 64, "ieee_double", "float"}, {"d12", 64, "ieee_double", "float"},
    {"d13", 64, "ieee_double", "float"}, {"d14", 64, "ieee_double", "float"},
    {"d15", 64, "ieee_double", "float"}, {"fpscr", 32, "int", "float"},
}};

std::string describe(unsigned first, unsigned last) {
    std::string out;
    for (unsigned n = first; n <= last; ++n) {
        const RegisterInfo& r = kRegisters[n];
        out += "<reg name=\"" + std::string(r.name) + "\" bitsize=\"" + std::to_string(r.bits) +
               "\" regnum=\"" + std::to_string(n) + "\" type=\"" + std::string(r.type) +
               "\" group=\"" + std::string(r.group) + "\"/>\n";
    }
    return out;
}

std::string build() {
    std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
        "<target version=\"1.0\">\n"
        "<architecture>arm</architecture>\n"
        "<feature name=\"org.gnu.gdb.arm.m-profile\">\n";
    xml += describe(0, regNumber(CoreRegister::Xpsr));
    xml += "</feature>\n<feature name=\"org.gnu.gdb.arm.m-system\">\n";
    xml += describe(regNumber(CoreRegister::Msp), regNumber(CoreRegister::Control));
    xml += "</feature>\n<feature name=\"org.gnu.gdb.arm.vfp\">\n";
    xml += describe(regNumber(CoreRegister::D0), regNumber(CoreRegister::Fpscr));
    xml += "</feature>\n</target>\n";
    return xml;
}

}  // namespace

std::span<const RegisterInfo> registers() {
    return kRegisters;
}

const std::string& targetXml() {
    static const std::string xml = build();
    return xml;
}

}  // namespace emu::debug
