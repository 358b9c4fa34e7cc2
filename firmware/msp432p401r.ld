/* Memory layout of the linkping image on the MSP432P401R.
 *
 * Flash from 0 holds the vector table (57 words at address 0), code, constant
 * data and the initialisation image of .data. SRAM from 0x20000000 holds the
 * module data; its top 512 bytes (0x2000FE00 to 0x2000FFFF) are the stack,
 * which grows down from 0x20010000. There is no heap.
 *
 * Symbols this script defines, for the start-up code and the image checks:
 *   _stack_top            0x20010000, the initial stack pointer (vector entry 0)
 *   _stack_bottom         0x2000FE00, the lowest stack address
 *   _stack_size           512
 *   __vectors_start/_end  bounds of the vector table
 *   _sidata               load address of .data in flash
 *   _sdata, _edata        run-time bounds of .data in SRAM (word aligned)
 *   _sbss, _ebss          bounds of .bss in SRAM (word aligned)
 *   __init_array_start/_end  constructors the run-time start-up calls
 *   __got_start/_end      bounds of the global offset table, which must be empty
 */

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 64K
}

ENTRY(Reset_Handler)

_stack_size = 512;
_stack_top = ORIGIN(SRAM) + LENGTH(SRAM);
_stack_bottom = _stack_top - _stack_size;

_vector_count = 57;

SECTIONS
{
    .vectors ORIGIN(FLASH) :
    {
        __vectors_start = .;
        KEEP(*(.vectors))
        __vectors_end = .;
    } > FLASH

    .text :
    {
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    /* Unwind tables of library code; nothing here unwinds, but the linker wants
       them placed. */
    .ARM.exidx :
    {
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    } > FLASH

    .init_array :
    {
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > FLASH

    /* Nothing is built position-independent, so no address goes through a
       global offset table; the check below keeps it that way. */
    .got :
    {
        __got_start = .;
        *(.got .got.* .got.plt .igot.plt)
        __got_end = .;
    } > FLASH

    .data :
    {
        . = ALIGN(4);
        _sdata = .;
        *(.data .data.*)
        . = ALIGN(4);
        _edata = .;
    } > SRAM AT > FLASH
    _sidata = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        _sbss = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        _ebss = .;
    } > SRAM

    /* Static destructors: main never returns, so they never run. */
    /DISCARD/ :
    {
        *(.fini_array*)
    }
}

ASSERT(__vectors_start == ORIGIN(FLASH), "linkping: the vector table is not at address 0")
ASSERT(__vectors_end - __vectors_start == _vector_count * 4,
       "linkping: the vector table is not 57 words")
ASSERT(_ebss <= _stack_bottom, "linkping: module data reaches into the stack")
ASSERT(_stack_top % 8 == 0, "linkping: the stack top is not 8-byte aligned")
ASSERT(_sdata % 4 == 0 && _edata % 4 == 0, "linkping: the bounds of .data are not word aligned")
ASSERT(_sidata % 4 == 0, "linkping: the load address of .data is not word aligned")
ASSERT(_sbss % 4 == 0 && _ebss % 4 == 0, "linkping: the bounds of .bss are not word aligned")
ASSERT(__got_end == __got_start, "linkping: the image has a global offset table")
