// The run-time start-up that Reset_Handler ends in: floating-point access, a
// fresh stack, module data initialised from its image in flash, constructors,
// then main. Should main ever return, an undefined instruction faults the core
// at once, so a debugger or the emulated board shows where it ended.
#include <stdint.h>

#include "platform/msp432p401r.h"

extern "C" {

// Defined by the linker script.
extern uint32_t _sidata[];  // load address of .data in flash
extern uint32_t _sdata[];
extern uint32_t _edata[];
extern uint32_t _sbss[];
extern uint32_t _ebss[];
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);

// Called from _c_int00 once the stack is set; runs before any module data may
// be read.
void linkping_init_module_data(void) {
    const uint32_t* source = _sidata;
    for (uint32_t* word = _sdata; word < _edata; ++word) {
        *word = *source++;
    }
    for (uint32_t* word = _sbss; word < _ebss; ++word) {
        *word = 0;
    }
    for (void (**constructor)(void) = __init_array_start; constructor < __init_array_end;
         ++constructor) {
        (*constructor)();
    }
}

// Written without a frame: it replaces the stack pointer it runs on.
__attribute__((naked, noreturn)) void _c_int00(void) {
    __asm__ volatile(
        // CPACR: CP10 and CP11 full access, effective before the next instruction.
        "movw r0, #:lower16:%c0\n\t"
        "movt r0, #:upper16:%c0\n\t"
        "ldr r1, [r0]\n\t"
        "orr r1, r1, #%c1\n\t"
        "str r1, [r0]\n\t"
        "dsb\n\t"
        "isb\n\t"
        // Stack pointer at the top of SRAM, 8-byte aligned as the ABI wants.
        "movw r0, #:lower16:_stack_top\n\t"
        "movt r0, #:upper16:_stack_top\n\t"
        "bic r0, r0, #7\n\t"
        "mov sp, r0\n\t"
        "bl linkping_init_module_data\n\t"
        "bl main\n\t"
        "udf #0\n"
        :
        : "i"(msp432::scb::CPACR), "i"(msp432::scb::CPACR_CP10_CP11_FULL));
}

}  // extern "C"
