// Entry of the serial port's receive interrupt, and the port's closing
// before DOS ends the process on a critical error, for programs that link
// the serial port layer (kavrel_dos_program(... SERIAL ...)).
//
// Saves the interrupted state, runs receive_handler() on a stack of its own
// in our segment and returns.  The interrupted code can be anything (our
// code, DOS, the BIOS, a resident program), so all 32-bit registers are kept,
// not just their lower halves.  The C++ code is 32-bit code run in real mode
// (g++ -m16): it wants DS=ES=SS=CS and the upper half of ESP zero.
// Interrupts stay disabled throughout; no two runs overlap, so one stack
// will do.

        .code16
        .text
        .globl  dos_receive_entry
dos_receive_entry:
        pushal
        pushw   %ds
        pushw   %es
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movl    %esp, interrupted_esp
        movw    %ss, interrupted_ss
        movw    %ax, %ss
        movl    $receive_stack_top, %esp
        cld
        calll   receive_handler
        lssl    interrupted_esp, %esp
        popw    %es
        popw    %ds
        popal
        iret

// Called by dos_critical_entry (crt0.S) before DOS ends the process on a
// critical error: closes the port, so that the vector never points into
// memory DOS gives back, and the line is not left unmasked.
        .globl  dos_abort_cleanup
dos_abort_cleanup:
        jmp     close_port              // which returns to our caller

        .bss
        .balign 4
interrupted_esp:
        .long   0
interrupted_ss:
        .word   0

        .section .stack, "aw", @nobits
        .balign 4
        .space  256
receive_stack_top:

        .section .note.GNU-stack, "", @progbits
