// The interrupt vector table at address 0, Reset_Handler and Default_Handler.
// Every handler is a weak alias of Default_Handler, so a handler defined anywhere
// else in the firmware takes its entry at link time and every other entry stops
// in Default_Handler's endless loop. Each list below makes both the aliases and
// the table's entries, so a name cannot be in one and missing from the other.
#include <stdint.h>

#include "platform/driverlib.h"
#include "platform/msp432p401r.h"

using Vector = void (*)(void);

// The processor's exceptions after the reset entry, in table order (entries 2 to
// 15); RESERVED marks an entry the core does not use, which holds 0.
#define LINKPING_PROCESSOR_HANDLERS(HANDLER, RESERVED) \
    HANDLER(NMI_Handler)                               \
    HANDLER(HardFault_Handler)                         \
    HANDLER(MemManage_Handler)                         \
    HANDLER(BusFault_Handler)                          \
    HANDLER(UsageFault_Handler)                        \
    RESERVED                                           \
    RESERVED                                           \
    RESERVED                                           \
    RESERVED                                           \
    HANDLER(SVC_Handler)                               \
    HANDLER(DebugMon_Handler)                          \
    RESERVED                                           \
    HANDLER(PendSV_Handler)                            \
    HANDLER(SysTick_Handler)

// The device's 41 interrupts, in table order (entries 16 to 56).
#define LINKPING_DEVICE_HANDLERS(HANDLER) \
    HANDLER(PSS_IRQHandler)               \
    HANDLER(CS_IRQHandler)                \
    HANDLER(PCM_IRQHandler)               \
    HANDLER(WDT_A_IRQHandler)             \
    HANDLER(FPU_IRQHandler)               \
    HANDLER(FLCTL_IRQHandler)             \
    HANDLER(COMP_E0_IRQHandler)           \
    HANDLER(COMP_E1_IRQHandler)           \
    HANDLER(TA0_0_IRQHandler)             \
    HANDLER(TA0_N_IRQHandler)             \
    HANDLER(TA1_0_IRQHandler)             \
    HANDLER(TA1_N_IRQHandler)             \
    HANDLER(TA2_0_IRQHandler)             \
    HANDLER(TA2_N_IRQHandler)             \
    HANDLER(TA3_0_IRQHandler)             \
    HANDLER(TA3_N_IRQHandler)             \
    HANDLER(EUSCIA0_IRQHandler)           \
    HANDLER(EUSCIA1_IRQHandler)           \
    HANDLER(EUSCIA2_IRQHandler)           \
    HANDLER(EUSCIA3_IRQHandler)           \
    HANDLER(EUSCIB0_IRQHandler)           \
    HANDLER(EUSCIB1_IRQHandler)           \
    HANDLER(EUSCIB2_IRQHandler)           \
    HANDLER(EUSCIB3_IRQHandler)           \
    HANDLER(ADC14_IRQHandler)             \
    HANDLER(T32_INT1_IRQHandler)          \
    HANDLER(T32_INT2_IRQHandler)          \
    HANDLER(T32_INTC_IRQHandler)          \
    HANDLER(AES256_IRQHandler)            \
    HANDLER(RTC_C_IRQHandler)             \
    HANDLER(DMA_ERR_IRQHandler)           \
    HANDLER(DMA_INT3_IRQHandler)          \
    HANDLER(DMA_INT2_IRQHandler)          \
    HANDLER(DMA_INT1_IRQHandler)          \
    HANDLER(DMA_INT0_IRQHandler)          \
    HANDLER(PORT1_IRQHandler)             \
    HANDLER(PORT2_IRQHandler)             \
    HANDLER(PORT3_IRQHandler)             \
    HANDLER(PORT4_IRQHandler)             \
    HANDLER(PORT5_IRQHandler)             \
    HANDLER(PORT6_IRQHandler)

extern "C" {

void SystemInit(void);
[[noreturn]] void _c_int00(void);

// Top of the stack, from the linker script.
extern char _stack_top[];

__attribute__((weak)) void Default_Handler(void) {
    for (;;) {
        __asm__ volatile("");
    }
}

__attribute__((weak)) void Reset_Handler(void) {
    SystemInit();
    _c_int00();
}

#define LINKPING_WEAK_ALIAS(name) void name(void) __attribute__((weak, alias("Default_Handler")));
#define LINKPING_NO_ALIAS
LINKPING_PROCESSOR_HANDLERS(LINKPING_WEAK_ALIAS, LINKPING_NO_ALIAS)
LINKPING_DEVICE_HANDLERS(LINKPING_WEAK_ALIAS)
#undef LINKPING_NO_ALIAS
#undef LINKPING_WEAK_ALIAS

// 16 processor entries and the 41 device interrupts; placed at address 0 by the
// linker script, which also checks its size.
extern const Vector interruptVectors[57];
#define LINKPING_ENTRY(name) name,
#define LINKPING_RESERVED_ENTRY nullptr,
// clang-format off
__attribute__((section(".vectors"), used)) const Vector interruptVectors[57] = {
    reinterpret_cast<Vector>(_stack_top),
    Reset_Handler,
    LINKPING_PROCESSOR_HANDLERS(LINKPING_ENTRY, LINKPING_RESERVED_ENTRY)
    LINKPING_DEVICE_HANDLERS(LINKPING_ENTRY)
};
// clang-format on
#undef LINKPING_RESERVED_ENTRY
#undef LINKPING_ENTRY

}  // extern "C"

// Each entry's handler name, from the same lists, in table order: the interrupt
// numbers the peripheral layer enables must be the entries of their handlers.
#define LINKPING_ENTRY_NAME(name) #name,
#define LINKPING_RESERVED_NAME "",
constexpr const char* kEntryNames[] = {
    "", "Reset_Handler",
    LINKPING_PROCESSOR_HANDLERS(LINKPING_ENTRY_NAME, LINKPING_RESERVED_NAME)
        LINKPING_DEVICE_HANDLERS(LINKPING_ENTRY_NAME)};
#undef LINKPING_RESERVED_NAME
#undef LINKPING_ENTRY_NAME
constexpr uint32_t kEntries = sizeof kEntryNames / sizeof kEntryNames[0];

constexpr bool sameName(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}
constexpr uint32_t entryOf(const char* handler) {
    for (uint32_t entry = 0; entry < kEntries; ++entry) {
        if (sameName(kEntryNames[entry], handler)) {
            return entry;
        }
    }
    return kEntries;
}

static_assert(kEntries == sizeof interruptVectors / sizeof interruptVectors[0]);
static_assert(kEntries == msp432::nvic::FIRST_DEVICE_ENTRY + msp432::nvic::DEVICE_INTERRUPTS);
static_assert(entryOf("PSS_IRQHandler") == msp432::nvic::FIRST_DEVICE_ENTRY);
static_assert(entryOf("EUSCIA2_IRQHandler") == INT_EUSCIA2);
static_assert(entryOf("PORT1_IRQHandler") == INT_PORT1);
