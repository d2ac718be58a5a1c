// Start-up of a DOS .COM program, and its break and critical-error entries.
//
// DOS loads a .COM file at offset 0x100 of a segment, after the program
// segment prefix, and starts it there.  The C++ code is 32-bit code run in
// real mode (g++ -m16): it expects SS=DS=ES=CS, addresses its locals through
// ESP, so the upper half of ESP must be zero, and calls with 32-bit return
// addresses (calll/retl).  Needs a 386 or later.

        .code16

// ---------------------------------------------------------------------------
// Entry: first byte of the file.
        .section .entry, "ax"
        .globl  _start
_start:
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss                // holds off interrupts for the next
        movl    $main_stack_top, %esp   //   instruction: no window between them

        // Zero the static data: .bss follows the file image and is not part
        // of the file, so it holds whatever was in memory before.
        cld
        movw    $__bss_start, %di
        movw    $__bss_size, %cx
        xorb    %al, %al
        rep stosb

        calll   dos_start               // ends the process; never returns

// ---------------------------------------------------------------------------
// INT 23h, the break request (Ctrl-C, Ctrl-Break).  It must not end the
// process while a receive interrupt handler may be installed, so it only
// notes the request; display_output() tells its caller.  IRET lets DOS go
// on with the interrupted call.
        .text
        .globl  dos_break_entry
dos_break_entry:
        movb    $1, %cs:dos_break_noted
        iret

// ---------------------------------------------------------------------------
// INT 24h, a critical error (here: writing standard output to a device that
// fails).  Notes it for display_output() and answers with the action chosen
// at start-up for the DOS version: Fail (3) from DOS 3.0 on, Ignore (0) on
// DOS 2, which has no Fail.  DOS 3 and later turn an answer it does not
// allow (bit 3 of AH: Fail allowed) into Abort, which would end the
// process, so Ignore is given instead when Fail is not allowed.
        .globl  dos_critical_entry
dos_critical_entry:
        movb    $1, %cs:dos_device_error
        movb    %cs:dos_critical_answer, %al
        testb   $0x08, %ah
        jnz     1f
        movb    $0, %al
1:      iret

// ---------------------------------------------------------------------------
        .section .stack, "aw", @nobits
        .balign 4
        .space  2048
main_stack_top:

// No executable stack wanted (keeps ld from warning about this object).
        .section .note.GNU-stack, "", @progbits
