# RESIDENT.COM: a resident owner of COM1, as a FOSSIL or terminal driver
# would be.  Run without arguments it hooks INT 0Ch with a handler that
# counts its interrupts and the bytes it takes, sets IER 01 and MCR 0B
# (DTR, RTS, OUT2), unmasks line 4 at the 8259 and stays resident.
# Run as "RESIDENT C" it installs nothing and prints the counts of the
# resident copy, found through the segment of vector 0Ch:
#   INTS=0003 BYTES=0003
# Run as "RESIDENT F" it leaves COM1 as a program that used its FIFO does:
# the 16550 FIFO on with trigger level 1 and three stale bytes in it (fed
# through loopback), IER 0, MCR 0, and ends without staying resident.
# Real-mode code for a .COM file: assemble with as --32, link at 0x100 as
# a flat binary.

        .code16
        .text
        .globl _start
_start:
        jmp     init                    # two bytes: the counts sit at 102h
ints:   .word   0                       # at 102h
bytes:  .word   0                       # at 104h

# INT 0Ch: serves COM1 until its IIR shows nothing pending.
handler:
        push    %ax
        push    %dx
        incw    %cs:ints
1:      mov     $0x3FA, %dx             # IIR
        in      %dx, %al
        test    $0x01, %al
        jnz     4f
        and     $0x0E, %al
        cmp     $0x06, %al              # line status
        je      3f
        test    $0x04, %al              # received data or timeout
        jz      2f
        mov     $0x3F8, %dx             # take every waiting byte
5:      in      %dx, %al
        incw    %cs:bytes
        mov     $0x3FD, %dx
        in      %dx, %al
        mov     $0x3F8, %dx
        test    $0x01, %al
        jnz     5b
        jmp     1b
2:      test    $0x02, %al              # THR empty: the IIR read cleared it
        jnz     1b
        mov     $0x3FE, %dx             # modem status
        in      %dx, %al
        jmp     1b
3:      mov     $0x3FD, %dx
        in      %dx, %al
        jmp     1b
4:      mov     $0x20, %al              # non-specific EOI
        out     %al, $0x20
        pop     %dx
        pop     %ax
        iret
resident_end:

init:
        xor     %cx, %cx
        mov     0x80, %cl               # 'C' or 'F' anywhere on the command line
        mov     $0x81, %si
1:      jcxz    install
        lodsb
        and     $0xDF, %al
        cmp     $'C', %al
        je      report
        cmp     $'F', %al
        je      stale_fifo
        dec     %cx
        jmp     1b

stale_fifo:
        mov     $0x3FA, %dx             # FCR: FIFO on, emptied, trigger 1
        mov     $0x07, %al
        out     %al, %dx
        mov     $0x3FC, %dx             # MCR: loopback only
        mov     $0x10, %al
        out     %al, %dx
        mov     $0x3F8, %dx
        mov     $'s', %al
        mov     $3, %cx
2:      out     %al, %dx
        loop    2b
        mov     $3, %cx                 # time for them to reach the receiver
3:      push    %cx
        xor     %ah, %ah
        int     $0x1A
        mov     %dx, %bx
4:      xor     %ah, %ah
        int     $0x1A
        cmp     %dx, %bx
        je      4b
        pop     %cx
        loop    3b
        mov     $0x3FC, %dx             # MCR 0: loopback off
        xor     %al, %al
        out     %al, %dx
        mov     $0x3FA, %dx             # report IIR: C1 means the FIFO is on
        in      %dx, %al
        call    hex8
        mov     $txt_crlf, %si
        call    puts
        mov     $0x4C00, %ax
        int     $0x21

install:
        mov     $0x250C, %ax            # INT 0Ch -> handler (DS = CS)
        mov     $handler, %dx
        int     $0x21
        mov     $0x3F9, %dx             # IER: received data
        mov     $0x01, %al
        out     %al, %dx
        mov     $0x3FC, %dx             # MCR: DTR, RTS, OUT2
        mov     $0x0B, %al
        out     %al, %dx
        mov     $0x3F8, %dx             # clear what was pending
        in      %dx, %al
        mov     $0x3FA, %dx
        in      %dx, %al
        mov     $0x3FD, %dx
        in      %dx, %al
        mov     $0x3FE, %dx
        in      %dx, %al
        cli
        in      $0x21, %al              # unmask line 4
        and     $0xEF, %al
        out     %al, $0x21
        sti
        mov     $(resident_end - _start + 0x100 + 15) / 16, %dx
        mov     $0x3100, %ax            # stay resident, exit code 0
        int     $0x21

report:
        mov     $0x350C, %ax            # ES = the resident copy's segment
        int     $0x21
        mov     $txt_ints, %si
        call    puts
        mov     %es:0x102, %ax
        call    hex16
        mov     $txt_bytes, %si
        call    puts
        mov     %es:0x104, %ax
        call    hex16
        mov     $txt_crlf, %si
        call    puts
        mov     $0x4C00, %ax
        int     $0x21

        .include "print.inc"

txt_ints:  .asciz "INTS="
txt_bytes: .asciz " BYTES="
txt_crlf:  .asciz "\r\n"
