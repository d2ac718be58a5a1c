/* Memory layout of a DOS .COM program.

   DOS loads the file image at offset 0x100 of one segment, right after the
   program segment prefix, and jumps to its first byte.  Code, constants and
   initialised data form the file; zeroed data and the stacks follow it in
   the same segment and are not part of the file (NOLOAD).  The start-up
   zeroes .bss; the stacks need no initial value. */

OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    . = 0x100;

    .text : {
        KEEP(*(.entry))     /* the start-up: must be the first byte */
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    __image_end = .;

    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }
    .stack (NOLOAD) : { *(.stack) }
    __segment_end = .;

    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}

__bss_size = __bss_end - __bss_start;

ASSERT(_start == 0x100, "the start-up is not at offset 0x100")
ASSERT(__segment_end <= 0x10000, "the program does not fit in its 64 KiB segment")
