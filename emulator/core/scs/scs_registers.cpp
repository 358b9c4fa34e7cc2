// The table of the system control space's registers: where each lies, its
// reset value, and how it reads and takes a write.
#include "scs.h"

namespace emu {
namespace {

// Routes accesses to the system control space through one table. An entry either names the member
// that holds the register, with a mask beside it, or supplies a function that computes the read,
// with or without one that carries out a write. The functions for device lines and priorities turn
// the offset into a word or byte index and call SystemControl's helpers, so several registers act
// on the same enable, pending and priority state.
constexpr std::uint32_t kCpuidValue = 0x410FC241;  // Cortex-M4 r0p1

}  // namespace

// The registers the firmware may touch; any other offset reads 0 and a write to
// it is reported as unmodelled.
const std::vector<SystemControl::Register>& SystemControl::registers() {
    using S = SystemControl;
    constexpr auto none = nullptr;
    // Built on the first call and then shared by all SystemControl objects, so the functions
    // capture nothing and get the object as their first argument.
    static const std::vector<Register> table = {
        {kIctr, 4, 1, none, 0, [](const S&, std::uint32_t) { return 1u; }, none},  // 64 lines
        {kActlr, 4, 0, &S::actlr_, 0xFFFFFFFFu, none, none},
        {kIser, 8, 0, none, 0,
         [](const S& s, std::uint32_t o) { return s.lineWord(s.enabled_, (o - kIser) / 4); },
         [](S& s, std::uint32_t o, std::uint32_t v, std::uint32_t) {
             s.setLineBits((o - kIser) / 4, v, true, false, false);
         }},
        {kIcer, 8, 0, none, 0,
         [](const S& s, std::uint32_t o) { return s.lineWord(s.enabled_, (o - kIcer) / 4); },
         [](S& s, std::uint32_t o, std::uint32_t v, std::uint32_t) {
             // With both pending flags false, setLineBits stores enable, here false, for the lines
             // whose bits are one.
             s.setLineBits((o - kIcer) / 4, v, false, false, false);
         }},
        {kIspr, 8, 0, none, 0,
         [](const S& s, std::uint32_t o) { return s.pendingWord((o - kIspr) / 4); },
         [](S& s, std::uint32_t o, std::uint32_t v, std::uint32_t) {
             s.setLineBits((o - kIspr) / 4, v, false, true, false);
         }},
        {kIcpr, 8, 0, none, 0,
         [](const S& s, std::uint32_t o) { return s.pendingWord((o - kIcpr) / 4); },
         [](S& s, std::uint32_t o, std::uint32_t v, std::uint32_t) {
             s.setLineBits((o - kIcpr) / 4, v, false, false, true);
         }},
        {kIabr, 8, 0, none, 0,
         [](const S& s, std::uint32_t o) { return s.activeWord((o - kIabr) / 4); }, none},
        {kIpr, kIprEnd - kIpr, 0, none, 0,
         [](const S& s, std::uint32_t o) {
             return s.priorityWord(kFirstDeviceInterrupt + o - kIpr);
         },
         [](S& s, std::uint32_t o, std::uint32_t v, std::uint32_t m) {
             // The mask matters here, since a zero byte is a valid priority: it lets a byte write
             // leave the neighbouring lines alone.
             s.setPriorityBytes(kFirstDeviceInterrupt + o - kIpr, v, m);
         }},
        {kCpuid, 4, kCpuidValue, none, 0, [](const S&, std::uint32_t) { return kCpuidValue; },
         none},
        {kIcsr, 4, 0, none, 0, [](const S& s, std::uint32_t) { return s.icsr(); },
         [](S& s, std::uint32_t, std::uint32_t v, std::uint32_t) { s.writeIcsr(v); }},
        {kVtor, 4, 0, &S::vtor_, 0xFFFFFF80u, none, none},
        {kAircr, 4, 0xFA050000u, none, 0,
         [](const S& s, std::uint32_t) { return 0xFA050000u | (s.prigroup_ << 8); },
         [](S& s, std::uint32_t, std::uint32_t v, std::uint32_t m) { s.writeAircr(v, m); }},
        {kScr, 4, 0, &S::scr_, 0xFFFFFFFFu, none, none},
        {kCcr, 4, 0x00000200, &S::ccr_, 0xFFFFFFFFu, none, none},  // STKALIGN
        {kShpr, kShprEnd - kShpr, 0, none, 0,
         [](const S& s, std::uint32_t o) { return s.priorityWord(kMemManage + o - kShpr); },
         [](S& s, std::uint32_t o, std::uint32_t v, std::uint32_t m) {
             // Exception numbers run on from kMemManage, so kShpr + 8 covers exceptions 12 to 15,
             // with PendSV and SysTick in the upper two bytes.
             s.setPriorityBytes(kMemManage + o - kShpr, v, m);
         }},
        {kShcsr, 4, 0, none, 0, [](const S& s, std::uint32_t) { return s.shcsr(); },
         [](S& s, std::uint32_t, std::uint32_t v, std::uint32_t m) {
             // Only the enables in bits 16 to 18 are taken; the active and pending bits that
             // shcsr() adds on a read are not changed by a write.
             s.shcsr_ = (s.shcsr_ & ~(m & 0x00070000u)) | (v & 0x00070000u);
         }},
        // The fault status registers clear the bits written as one.
        {kCfsr, 4, 0, none, 0, [](const S& s, std::uint32_t) { return s.cfsr_; },
         [](S& s, std::uint32_t, std::uint32_t v, std::uint32_t) { s.cfsr_ &= ~v; }},
        {kHfsr, 4, 0, none, 0, [](const S& s, std::uint32_t) { return s.hfsr_; },
         [](S& s, std::uint32_t, std::uint32_t v, std::uint32_t) { s.hfsr_ &= ~v; }},
        {kDfsr, 4, 0, none, 0, [](const S&, std::uint32_t) { return 0u; }, none},
        {kMmfar, 4, 0, &S::mmfar_, 0xFFFFFFFFu, none, none},
        {kBfar, 4, 0, &S::bfar_, 0xFFFFFFFFu, none, none},
        {kAfsr, 4, 0, none, 0, [](const S&, std::uint32_t) { return 0u; }, none},
        {kCpacr, 4, 0, &S::cpacr_, 0xFFFFFFFFu, none, none},
        {kStir, 4, 0, none, 0, [](const S&, std::uint32_t) { return 0u; },
         [](S& s, std::uint32_t, std::uint32_t v, std::uint32_t) {
             if ((v & 0x1FF) < kDeviceLines) {
                 s.setPending(kFirstDeviceInterrupt + (v & 0x1FF));
             }
         }},
        {kFpccr, 4, 0xC0000000u, &S::fpccr_, 0xFFFFFFFFu, none, none},  // ASPEN, LSPEN
        {kFpcar, 4, 0, &S::fpcar_, 0xFFFFFFFFu, none, none},
        {kFpdscr, 4, 0, &S::fpdscr_, 0xFFFFFFFFu, none, none},
    };
    return table;
}

}  // namespace emu
