// Start-up of a DOS .COM program, and its break and critical-error entries.
//
// DOS loads a .COM file at offset 0x100 of a segment, after the program
// segment prefix, and starts it there with CS=DS=ES=SS on that segment.
// The C++ code is 32-bit code run in real mode (g++ -m16): it expects
// SS=DS=ES=CS, addresses its locals through ESP, so the upper half of ESP
// must be zero, and calls with 32-bit return addresses (calll/retl).  So it
// needs a 386 or later, and the processor is tested first, with 8086
// instructions only: on an 8086, 8088 or 286 the 32-bit code would not run
// at all (an 8086 decodes it as something else, a 286 hangs on the invalid
// opcode), and those machines get a message instead.
//
// DOS takes the break and critical-error vectors back from the program
// segment prefix when the process ends, so they need no restoring.

        .code16

// Critical-error answers.
IGNORE = 0
ABORT = 2
FAIL = 3                                // DOS 3.0 and later

// ---------------------------------------------------------------------------
// Entry: first byte of the file.  Up to cpu_is_386 only 8086 instructions:
// no operand- or address-size prefix, no 0Fh opcode, no FS or GS.
        .section .entry, "ax"
        .globl  _start
_start:
        // FLAGS bits 12-15: always set on an 8086 or 8088, always clear on a
        // 286 in real mode; a 386 can set bits 12-14 (IOPL and NT; in
        // virtual-8086 mode at least NT).  Write 0111b there and read back.
        pushf                           // FLAGS as DOS left them, for later
        movw    $0x7000, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        popf                            // FLAGS back (interrupts on again)
        andb    $0xF0, %ah
        jz      not_386                 // 286: none could be set
        cmpb    $0xF0, %ah
        jne     cpu_is_386              // not an 8086: all four stay set
not_386:
        movw    $not_386_text, %dx
// Prints the '$'-ended text at DS:DX and ends the process with exit code 0.
// Functions 09h and INT 20h are there from DOS 1 on; INT 20h wants CS on the
// program segment prefix, as it always is in a .COM.
print_and_end:
        movb    $0x09, %ah
        int     $0x21
end_process:
        int     $0x20

cpu_is_386:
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

        // DOS 2.10 or later.  Function 30h (AL 0, from the zeroing above)
        // gives the major version in AL, the minor one in AH; DOS 1 lacks
        // it and leaves AL 0 (an emulator may answer 1): there the process
        // ends at once, silently.
        movb    $0x30, %ah
        int     $0x21
        cmpb    $2, %al
        jb      end_process
        ja      dos_3
        cmpb    $10, %ah
        jae     dos_2
        movw    $old_dos_text, %dx
        jmp     print_and_end
dos_3:  movb    $FAIL, dos_critical_answer      // DOS 2 has no Fail: Ignore (0)
dos_2:
        movw    $0x2523, %ax            // function 25h: DS:DX into vector AL
        movw    $dos_break_entry, %dx
        int     $0x21
        incb    %al                     // vector 24h
        movw    $dos_critical_entry, %dx
        int     $0x21

        jmp     dos_start               // ends the process, never returns: no
                                        // return address is needed

not_386_text:
        .ascii  "Requires a 386 or later\r\n$"
old_dos_text:
        .ascii  "\r\nRequires DOS 2.10 or later\r\n$"

// ---------------------------------------------------------------------------
// INT 23h, the break request (Ctrl-C, Ctrl-Break).  It must not end the
// process while a receive interrupt handler may be installed, so it only
// notes the request; display_output() tells its caller.  IRET lets DOS go
// on with the interrupted call.
        .text
        .globl  dos_break_entry
dos_break_entry:
        movb    $1, %cs:dos_output_stopped
        iret

// ---------------------------------------------------------------------------
// INT 24h, a critical error (writing standard output to a device that
// fails, a disk that fails during a file call).  Notes it for
// display_output(), whose caller then goes to its own end, and for the file
// services (dos_critical_error), which then report their call as failed
// even when DOS reports success after Ignore, and answers DOS:
//   DOS 2 (no Fail, and no allowed-answer bits): Ignore.
//   DOS 3 and later, by the allowed answers in AH (bit 3 Fail, bit 5
//   Ignore): Fail if allowed, else Ignore if allowed.  When neither is,
//   there is no answer that lets the program go on to its own end: DOS
//   turns an answer it does not allow into Abort, and Retry repeats a
//   write that keeps failing.  So the program's hardware is put back first
//   by dos_abort_cleanup(), and the answer is Abort, which ends the
//   process.  INT 24h may not call DOS (DOS is in the middle of the failed
//   call): dos_in_critical_error tells
//   the platform services to do without it.  The stack DOS calls with is
//   not ours to use, and the C++ code wants SS=CS and ESP's upper half
//   zero: the cleanup runs on a stack of its own.  ESI, EDI and EBX are
//   kept by any C++ function.
        .globl  dos_critical_entry
dos_critical_entry:
        movw    $0x0101, %cs:dos_output_stopped // and dos_critical_error
        movb    %cs:dos_critical_answer, %al
        testb   %al, %al
        jz      1f                      // DOS 2: Ignore
        testb   $0x08, %ah
        jnz     1f                      // Fail
        movb    $IGNORE, %al
        testb   $0x20, %ah
        jnz     1f                      // Ignore
        pushal
        pushw   %ds
        pushw   %es
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ss, %si
        movl    %esp, %edi
        movw    %ax, %ss
        movl    $critical_stack_top, %esp
        movb    $1, dos_in_critical_error
        sti                             // the BIOS tick runs on (timed waits)
        cld
        calll   dos_abort_cleanup
        cli
        movw    %si, %ss
        movl    %edi, %esp
        popw    %es
        popw    %ds
        popal
        movb    $ABORT, %al
1:      iret

// What a program puts back before DOS ends it on a critical error.  Here
// nothing; a program that links the serial port layer closes the port
// (receive_entry.S).
        .section .text.dos_abort_cleanup, "ax"
        .weak   dos_abort_cleanup
dos_abort_cleanup:
        retl

// ---------------------------------------------------------------------------
// The flags of the break and critical-error handlers (dos.h), side by
// side: the critical-error handler sets both with one word store.
        .section .bss.dos_flags, "aw", @nobits
        .globl  dos_output_stopped, dos_critical_error
dos_output_stopped:
        .skip   1
dos_critical_error:
        .skip   1

        .section .stack, "aw", @nobits
        .balign 4
        .space  2048
main_stack_top:
        .space  256
critical_stack_top:

// No executable stack wanted (keeps ld from warning about this object).
        .section .note.GNU-stack, "", @progbits
