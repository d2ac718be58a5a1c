# PROBE.COM: prints the state of COM1 and of its interrupt as one line,
#   IER=01 LCR=03 DLL=30 DLM=00 MCR=0B IMR=B8 VEC=F000:1234
# so that a state before and after another program can be compared.
# The divisor latch is read with DLAB set and LCR is written back as found.
# Letters on the command line add actions before the report:
#   D  raise DTR and RTS and wait 6 timer ticks (lets a DOSBox nullmodem
#      with usedtr:1 connect before the next program runs)
#   S  send the byte 'U' (0x55) once the transmitter is empty, then wait
#      3 ticks
#   W  wait 55 timer ticks (about 3 s) without touching the port, so that a
#      peer can try the line as the programs before left it
# Real-mode code for a .COM file: assemble with as --32, link at 0x100 as
# a flat binary.

        .code16
        .text
        .globl _start
_start:
        mov     $'D', %ah
        call    option
        jnz     1f
        mov     $0x3FC, %dx             # MCR: DTR and RTS on
        in      %dx, %al
        or      $0x03, %al
        out     %al, %dx
        mov     $6, %cx
        call    wait_ticks
1:      mov     $'S', %ah
        call    option
        jnz     3f
        mov     $0x3FD, %dx             # LSR: wait for THRE
2:      in      %dx, %al
        test    $0x20, %al
        jz      2b
        mov     $0x3F8, %dx
        mov     $0x55, %al
        out     %al, %dx
        mov     $3, %cx                 # time for it to leave the emulator
        call    wait_ticks
3:      mov     $'W', %ah
        call    option
        jnz     report
        mov     $55, %cx
        call    wait_ticks

report:
        mov     $0x3F9, %dx             # IER
        mov     $txt_ier, %si
        call    port_field

        mov     $0x3FB, %dx             # LCR as found
        in      %dx, %al
        mov     %al, %bl
        mov     $txt_lcr, %si
        call    field
        mov     %bl, %al                # divisor latch: DLAB on
        or      $0x80, %al
        out     %al, %dx
        mov     $0x3F8, %dx
        in      %dx, %al
        mov     %al, %cl
        inc     %dx
        in      %dx, %al
        mov     %al, %ch
        mov     $0x3FB, %dx             # LCR back as found
        mov     %bl, %al
        out     %al, %dx
        mov     %cl, %al
        mov     $txt_dll, %si
        call    field
        mov     %ch, %al
        mov     $txt_dlm, %si
        call    field

        mov     $0x3FC, %dx             # MCR
        mov     $txt_mcr, %si
        call    port_field
        mov     $0x21, %dx              # 8259 mask register
        mov     $txt_imr, %si
        call    port_field

        mov     $txt_vec, %si           # vector 0x0C (COM1's line 4)
        call    puts
        mov     $0x350C, %ax
        int     $0x21
        mov     %es, %ax
        push    %ds
        pop     %es
        call    hex16
        mov     $':', %dl
        call    putc
        mov     %bx, %ax
        call    hex16
        mov     $txt_crlf, %si
        call    puts
        mov     $0x4C00, %ax
        int     $0x21

# ZF set when the letter in AH (upper case) is on the command line.
option:
        xor     %cx, %cx
        mov     0x80, %cl               # length of the command tail
        mov     $0x81, %si
1:      jcxz    2f
        lodsb
        and     $0xDF, %al              # upper case
        cmp     %ah, %al
        je      3f
        dec     %cx
        jmp     1b
2:      or      $1, %cl                 # not found: ZF clear
3:      ret

# Waits until the BIOS tick count has changed CX times.
wait_ticks:
        push    %cx
        xor     %ah, %ah
        int     $0x1A
        mov     %dx, %bx
        pop     %cx
1:      push    %cx
        xor     %ah, %ah
        int     $0x1A
        pop     %cx
        cmp     %dx, %bx
        je      1b
        mov     %dx, %bx
        loop    1b
        ret

# Prints the text at SI, then the register at port DX in hex.
port_field:
        in      %dx, %al
        .include "print.inc"

txt_ier:  .asciz "IER="
txt_lcr:  .asciz " LCR="
txt_dll:  .asciz " DLL="
txt_dlm:  .asciz " DLM="
txt_mcr:  .asciz " MCR="
txt_imr:  .asciz " IMR="
txt_vec:  .asciz " VEC="
txt_crlf: .asciz "\r\n"
