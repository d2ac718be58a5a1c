/* Memory layout of a DOS .COM program.

   DOS loads the file image at offset 0x100 of one segment, right after the
   program segment prefix, and jumps to its first byte.  Code, constants and
   initialised data form the file; zeroed data and the stacks follow it in
   the same segment and are not part of the file (NOLOAD).  The start-up
   zeroes .bss; the stacks need no initial value.  The static data of the
   programs and of the layers they use (PROGRAM_DATA, hw/platform.h, in the
   section program_data) is part of .bss.

   The link makes an ELF file (symbols for the debugger and the map; unused
   sections dropped by --gc-sections, which ld does not do for binary
   output); objcopy -O binary then cuts the .COM file out of it. */

OUTPUT_FORMAT(elf32-i386)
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
    /* Made by ld for dynamic linking; a program without PIC code and
       without shared libraries has none. */
    .got : { *(.got) *(.got.plt) *(.igot.plt) }
    .plt : { *(.plt) *(.iplt) }
    .rel : { *(.rel.*) }
    /* Static constructors: the start-up runs none. */
    .init_array : { KEEP(*(.init_array .init_array.* .ctors .ctors.*)) }
    __image_end = .;

    .bss (NOLOAD) : {
        __bss_start = .;
        *(program_data)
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
ASSERT(SIZEOF(.got) + SIZEOF(.plt) + SIZEOF(.rel) == 0,
       "the program needs dynamic linking")
ASSERT(SIZEOF(.init_array) == 0,
       "a static object needs a constructor, and the start-up runs none")
ASSERT(__segment_end <= 0x10000, "the program does not fit in its 64 KiB segment")
