# A boot floppy that plays DOS for one .COM program on QEMU's PC.
#
# qemu_run.py writes the floppy: this code (sector 0 and the sectors
# after it), one sector of settings for the run (below), then the .COM
# file.  The boot sector loads all of it at 0000:7C00, builds a program
# segment prefix with the command tail, sets COM1 and its interrupt up as
# the settings say, reports the port, the interrupt mask and vector 0Ch,
# and starts the program as DOS starts a .COM.  The program gets the INT
# 21h functions our binaries call; when it ends (INT 20h, function 4Ch) the
# port is reported again and QEMU ends through isa-debug-exit with the
# exit code (QEMU's status: the code times two plus one, in eight bits).  A
# function not served is reported and ends the run at once (status FFh).
#
# Two debugcon ports: the program's console output goes to E9h, the
# reports to EAh, one line each:
#   before IER=00 IIR=01 LCR=00 DLL=0C DLM=00 MCR=08 LSR=60 MSR=00 IMR=B8 VEC=F000:D42E TICKS=0012
#   after ...
#   exit 00                   (the exit code, hex)
#   unsupported AX=4E00 BX=0000    (a function not served)
# The scratch register is written and put back at once just before the
# program starts and just after it ends: the marks of the program's port
# accesses in QEMU's trace.
#
# Settings sector (offsets):
#   00  'K' 'Q'
#   04  word: the size of the .COM file in bytes
#   06  byte: the major DOS version function 30h gives, 0 for DOS 1
#       (function 30h unknown: AL 0, as any unknown function there)
#   07  byte: the minor version
#   08  byte: bit 0 garbage in the upper halves of the 32-bit registers at
#       the start; bit 1 vector 0Ch on a handler of ours; bit 2 standard
#       input is a file (else the console)
#   09  byte: number of port writes at 10h
#   0A  word: number of bytes of standard input at 100h
#   0C  byte: from the console, key n (from 0) waits once n + 1 times this
#       many timer ticks have passed since the program's start
#   10  up to 28 port writes of 4 bytes: port (word), value, 0; port FFFFh
#       waits until COM1's transmitter is empty
#   80  the command tail as in the program segment prefix (size, text, CR)
#   100 standard input (handle 0), up to 256 bytes
#
# Assemble with as --32, link at 0x7C00 as a flat binary.

        .code16
        .text

PSP_SEG = 0x2000                        # the program's segment
CONSOLE = 0xE9
REPORT = 0xEA
EXIT_PORT = 0xF4
ABANDONED = 0x7F                        # to EXIT_PORT: QEMU's status FFh
COM1 = 0x3F8
STACK_TOP = 0x7C00

        .globl  _start
_start:
        jmp     boot
        nop
load_sectors:                           # written by the packer: sectors
        .word   0                       #   after this one
boot:
        cli
        xorw    %ax, %ax
        movw    %ax, %ds
        movw    %ax, %ss
        movw    $STACK_TOP, %sp
        ljmp    $0, $1f
1:      sti
        cld
        movb    %dl, boot_drive
        movw    $0x07E0, %ax            # sector n to 07E0h + 20h (n - 1)
        movw    %ax, %es
        movw    $1, %si                 # n, the sector's number on the disk
read_next:
        cmpw    load_sectors, %si
        ja      loaded
        movw    %si, %ax                # n = (cylinder * 2 + head) * 18 + sector - 1
        xorw    %dx, %dx
        movw    $18, %cx
        divw    %cx
        movb    %dl, %cl
        incb    %cl                     # sector, from 1
        movb    %al, %dh
        andb    $1, %dh                 # head
        shrw    $1, %ax
        movb    %al, %ch                # cylinder
        movb    boot_drive, %dl
        movw    $3, %di                 # tries
2:      xorw    %bx, %bx
        movw    $0x0201, %ax
        int     $0x13
        jnc     3f
        xorb    %ah, %ah
        int     $0x13
        decw    %di
        jnz     2b
        movw    $boot_error, %si
        call    report_text
        jmp     quit
3:      movw    %es, %ax
        addw    $0x20, %ax
        movw    %ax, %es
        incw    %si
        jmp     read_next
loaded:
        jmp     start_program

boot_drive:
        .byte   0
boot_error:
        .asciz  "boot: a sector did not load\n"

        .org    510
        .word   0xAA55

# ---------------------------------------------------------------------------
# Everything below is loaded by the boot sector.

start_program:
        # The .COM to PSP_SEG:0100, the rest of the segment filled with
        # A5h: the program must zero what it wants zeroed.
        movw    $PSP_SEG, %ax
        movw    %ax, %es
        xorw    %di, %di
        movw    $0xA5A5, %ax
        movw    $0x8000, %cx
        rep stosw
        pushw   %ds
        movw    $(0x7C00 + program_file - _start) / 16, %ax
        movw    %ax, %ds
        xorw    %si, %si
        movw    $0x100, %di
        movw    %cs:settings + 4, %cx
        rep movsb
        popw    %ds
        # The program segment prefix: INT 20h at 0, the segment past the
        # program's memory at 2, the command tail at 80h.
        xorw    %di, %di
        xorw    %ax, %ax
        movw    $0x40, %cx
        rep stosw
        movw    $0x20CD, %es:0
        movw    $0xA000, %es:2
        movw    $settings + 0x80, %si
        movw    $0x80, %di
        movw    $0x40, %cx
        rep movsw

        # DOS's vectors.
        cli
        movw    $int20, 0x20 * 4
        movw    %ds, 0x20 * 4 + 2
        movw    $int21, 0x21 * 4
        movw    %ds, 0x21 * 4 + 2
        testb   $2, settings + 8
        jz      1f
        movw    $other_handler, 0x0C * 4
        movw    %ds, 0x0C * 4 + 2
1:      sti

        # The port as an earlier program left it.
        movw    $settings + 0x10, %si
        movb    settings + 9, %cl
        xorb    %ch, %ch
        jcxz    port_set
port_write:
        movw    (%si), %dx
        movb    2(%si), %al
        cmpw    $0xFFFF, %dx
        je      1f
        outb    %al, %dx
        jmp     2f
1:      call    wait_transmitter_empty
2:      addw    $4, %si
        loop    port_write
port_set:

        movw    $text_before, %si
        call    report_port
        movw    0x46C, %ax
        movw    %ax, start_ticks
        call    mark

        # Start the program as DOS does: CS = DS = ES = SS on the prefix,
        # SP at the segment's top with a zero word (a RET goes to INT 20h).
        cli
        movw    $PSP_SEG, %ax
        movw    %ax, %ss
        movw    $0xFFFE, %sp
        pushw   $0
        pushw   %ax
        pushw   $0x100
        movw    %ax, %ds
        movw    %ax, %es
        xorw    %ax, %ax
        xorw    %bx, %bx
        movw    $0xFF, %cx
        movw    $PSP_SEG, %dx
        xorw    %si, %si
        xorw    %di, %di
        xorw    %bp, %bp
        testb   $1, %cs:settings + 8
        jz      1f
        call    garbage
1:      sti
        lret

# Sets the upper halves of EAX, EBX, ECX, EDX, ESI, EDI, EBP and ESP to
# garbage, keeping the lower halves.
garbage:
        rorl    $16, %eax
        movw    $0xDEAD, %ax
        rorl    $16, %eax
        rorl    $16, %ebx
        movw    $0xBEEF, %bx
        rorl    $16, %ebx
        rorl    $16, %ecx
        movw    $0x8001, %cx
        rorl    $16, %ecx
        rorl    $16, %edx
        movw    $0xFFFF, %dx
        rorl    $16, %edx
        rorl    $16, %esi
        movw    $0x1234, %si
        rorl    $16, %esi
        rorl    $16, %edi
        movw    $0xCAFE, %di
        rorl    $16, %edi
        rorl    $16, %ebp
        movw    $0xF00D, %bp
        rorl    $16, %ebp
        rorl    $16, %esp
        movw    $0x8BAD, %sp
        rorl    $16, %esp
        ret

# Vector 0Ch as another program left it: an end of interrupt and back.
other_handler:
        pushw   %ax
        movb    $0x20, %al
        outb    %al, $0x20
        popw    %ax
        iret

# Writes COM1's scratch register and puts it back.
mark:
        movw    $COM1 + 7, %dx
        inb     %dx, %al
        movb    %al, %ah
        movb    $0x5A, %al
        outb    %al, %dx
        movb    %ah, %al
        outb    %al, %dx
        ret

# Waits (boundedly) until COM1's transmitter is empty.
wait_transmitter_empty:
        pushw   %cx
        movw    $COM1 + 5, %dx
        xorw    %cx, %cx
1:      inb     %dx, %al
        testb   $0x40, %al
        loopz   1b
        popw    %cx
        ret

# ---------------------------------------------------------------------------
# The end of the program: the mark, the port reported, QEMU ended.
# AL: the exit code.
program_end:
        cli
        xorw    %bx, %bx
        movw    %bx, %ds
        movw    %bx, %es
        movw    %bx, %ss
        movw    $STACK_TOP, %sp
        sti
        pushw   %ax
        call    mark
        movw    $text_after, %si
        call    report_port
        movw    $text_exit, %si
        call    report_text
        popw    %ax
        pushw   %ax
        call    report_hex
        movb    $'\n', %al
        outb    %al, $REPORT
        popw    %ax                     # QEMU ends with status
        outb    %al, $EXIT_PORT         #   (exit code << 1) | 1
1:      cli
        hlt
        jmp     1b

# The run ends without the program's end: status FFh.
quit:
        movb    $ABANDONED, %al
        outb    %al, $EXIT_PORT
        cli
        hlt
        jmp     quit

int20:
        xorb    %al, %al
        jmp     program_end

# A function not served: its AX and BX reported, and the run ends.
unsupported:
        pushw   %bx
        pushw   %ax
        xorw    %bx, %bx
        movw    %bx, %ds
        movw    $text_unsupported, %si
        call    report_text
        popw    %ax
        call    report_word
        movw    $text_bx, %si
        call    report_text
        popw    %ax
        call    report_word
        movb    $'\n', %al
        outb    %al, $REPORT
        jmp     quit

# ---------------------------------------------------------------------------
# INT 21h.  The string functions run forwards whatever the caller's
# direction flag (IRET gives it back).
int21:
        cld
        cmpb    $0x02, %ah
        je      display_output
        cmpb    $0x06, %ah
        je      direct_console
        cmpb    $0x09, %ah
        je      print_string
        cmpb    $0x25, %ah
        je      set_vector
        cmpb    $0x30, %ah
        je      version
        cmpb    $0x35, %ah
        je      get_vector
        cmpb    $0x3F, %ah
        je      read_handle
        cmpb    $0x40, %ah
        je      write_handle
        cmpw    $0x4400, %ax
        je      device_info
        cmpb    $0x4C, %ah
        je      terminate
        jmp     unsupported

terminate:
        jmp     program_end

display_output:                         # 02h: DL to the console
        pushw   %ax
        movb    %dl, %al
        outb    %al, $CONSOLE
        popw    %ax
        movb    %dl, %al
        iret

direct_console:                         # 06h: DL FF reads a key, others write DL
        cmpb    $0xFF, %dl
        je      1f
        jmp     display_output
1:      testb   $4, %cs:settings + 8
        jnz     unsupported             # not from a file
        pushw   %bx
        pushw   %ds
        xorw    %bx, %bx
        movw    %bx, %ds
        movw    input_taken, %bx
        cmpw    settings + 0x0A, %bx
        jae     2f                      # no more keys
        incw    %bx
        movb    settings + 0x0C, %al
        xorb    %ah, %ah
        mulw    %bx                     # ticks key n waits for
        movw    0x46C, %bx
        subw    start_ticks, %bx
        cmpw    %ax, %bx
        jb      2f                      # not yet
        movw    input_taken, %bx
        movb    settings + 0x100(%bx), %al
        incw    input_taken
        popw    %ds
        popw    %bx
        pushw   %bp
        movw    %sp, %bp
        andw    $0xFFBF, 6(%bp)         # ZF clear: a key in AL
        popw    %bp
        iret
2:      popw    %ds
        popw    %bx
        xorb    %al, %al
        pushw   %bp
        movw    %sp, %bp
        orw     $0x0040, 6(%bp)         # ZF set: no key
        popw    %bp
        iret

print_string:                           # 09h: DS:DX up to '$'
        pushw   %si
        movw    %dx, %si
1:      lodsb
        cmpb    $'$', %al
        je      2f
        outb    %al, $CONSOLE
        jmp     1b
2:      popw    %si
        iret

set_vector:                             # 25h: DS:DX into vector AL
        pushw   %bx
        pushw   %es
        xorw    %bx, %bx
        movw    %bx, %es
        movb    %al, %bl
        shlw    $2, %bx
        pushf
        cli
        movw    %dx, %es:(%bx)
        movw    %ds, %es:2(%bx)
        popf
        popw    %es
        popw    %bx
        iret

get_vector:                             # 35h: vector AL into ES:BX
        pushw   %ds
        xorw    %bx, %bx
        movw    %bx, %ds
        movb    %al, %bl
        shlw    $2, %bx
        lesw    (%bx), %bx
        popw    %ds
        iret

version:                                # 30h
        movw    %cs:settings + 6, %ax
        testb   %al, %al
        jz      1f                      # DOS 1: AL 0
        xorw    %bx, %bx
        xorw    %cx, %cx
        iret
1:      xorb    %al, %al
        iret

device_info:                            # 4400h: handles 0-2, the console
        cmpw    $2, %bx                 #   (handle 0 a file on drive A if the
        ja      unsupported             #   settings say so)
        movw    $0x80D3, %dx
        testw   %bx, %bx
        jnz     1f
        testb   $4, %cs:settings + 8
        jz      1f
        xorw    %dx, %dx
1:
        movw    %dx, %ax
        andw    $0x00FF, %ax
        clc
        jmp     return_flags

read_handle:                            # 3Fh: handle 0 from the settings' bytes
        testw   %bx, %bx
        jnz     unsupported
        pushw   %si
        pushw   %di
        pushw   %es
        pushw   %cx
        pushw   %ds
        popw    %es
        movw    %dx, %di
        movw    %cs:input_taken, %si
        movw    %cs:settings + 0x0A, %ax
        subw    %si, %ax                # what is left
        cmpw    %ax, %cx
        jae     1f
        movw    %cx, %ax
1:      movw    %ax, %cx
        addw    %cx, %cs:input_taken
        addw    $settings + 0x100, %si
        pushw   %ds
        pushw   %cs
        popw    %ds
        rep movsb
        popw    %ds
        popw    %cx
        popw    %es
        popw    %di
        popw    %si
        clc
        jmp     return_flags

write_handle:                           # 40h: handles 1 and 2 to the console
        cmpw    $1, %bx
        jb      unsupported
        cmpw    $2, %bx
        ja      unsupported
        pushw   %si
        pushw   %cx
        movw    %dx, %si
        jcxz    2f
1:      lodsb
        outb    %al, $CONSOLE
        loop    1b
2:      popw    %cx
        popw    %si
        movw    %cx, %ax
        clc
# IRET with the carry flag as it is now.
return_flags:
        pushw   %bp
        movw    %sp, %bp
        jc      1f
        andw    $0xFFFE, 6(%bp)
        popw    %bp
        iret
1:      orw     $1, 6(%bp)
        popw    %bp
        iret

# ---------------------------------------------------------------------------
# Reports: DS = 0.

# The text at SI, up to a zero byte.
report_text:
        lodsb
        testb   %al, %al
        jz      1f
        outb    %al, $REPORT
        jmp     report_text
1:      ret

# AX as four hex digits.
report_word:
        pushw   %ax
        movb    %ah, %al
        call    report_hex
        popw    %ax
# AL as two hex digits.
report_hex:
        pushw   %ax
        shrb    $4, %al
        call    1f
        popw    %ax
1:      andb    $0x0F, %al
        addb    $'0', %al
        cmpb    $'9', %al
        jbe     2f
        addb    $'A' - '9' - 1, %al
2:      outb    %al, $REPORT
        ret

# " NAME=" at SI, then the port DX's value.
report_port_field:
        call    report_text
        inb     %dx, %al
        call    report_hex
        ret

# The line of the port's state, SI its first word.
report_port:
        call    report_text
        movw    $COM1 + 1, %dx
        movw    $text_ier, %si
        call    report_port_field
        movw    $COM1 + 2, %dx
        call    report_port_field
        movw    $COM1 + 3, %dx
        call    report_port_field
        inb     %dx, %al                # the divisor latch, LCR put back
        movb    %al, %bl
        orb     $0x80, %al
        outb    %al, %dx
        movw    $COM1, %dx
        call    report_port_field
        movw    $COM1 + 1, %dx
        call    report_port_field
        movw    $COM1 + 3, %dx
        movb    %bl, %al
        outb    %al, %dx
        movw    $COM1 + 4, %dx
        call    report_port_field
        movw    $COM1 + 5, %dx
        call    report_port_field
        movw    $COM1 + 6, %dx
        call    report_port_field
        movw    $0x21, %dx
        call    report_port_field
        call    report_text
        movw    0x0C * 4 + 2, %ax
        call    report_word
        movb    $':', %al
        outb    %al, $REPORT
        movw    0x0C * 4, %ax
        call    report_word
        call    report_text
        movw    0x46C, %ax
        call    report_word
        movb    $'\n', %al
        outb    %al, $REPORT
        ret

text_before:
        .asciz  "before"
text_after:
        .asciz  "after"
text_ier:
        .asciz  " IER="
        .asciz  " IIR="
        .asciz  " LCR="
        .asciz  " DLL="
        .asciz  " DLM="
        .asciz  " MCR="
        .asciz  " LSR="
        .asciz  " MSR="
        .asciz  " IMR="
        .asciz  " VEC="
        .asciz  " TICKS="
text_exit:
        .asciz  "exit "
text_unsupported:
        .asciz  "unsupported AX="
text_bx:
        .asciz  " BX="

input_taken:
        .word   0
start_ticks:
        .word   0

        .balign 512
settings:
program_file = settings + 512
