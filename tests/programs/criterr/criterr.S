# CRITERR.COM: runs "KAVREL 1 2400" (INT 21h function 4Bh) and plays the part
# of DOS in a critical error while KAVREL writes standard output: at the
# chosen byte, instead of writing it, calls KAVREL's INT 24h handler as DOS
# 3.1 and later do for a character device that fails, and acts on the answer
# by DOS's rules.  DOSBox itself never calls INT 24h, so this is the only way
# to see what a program does there.  With D the error comes in a write to a
# disk file instead, and another program can be run.
#
#   CRITERR [F][R][I][U][D] N [= PROGRAM TAIL]
#
# F, R, I: the answers DOS allows besides Abort (AH bit 3 Fail, bit 4 Retry,
# bit 5 Ignore); N: the number (from 0) of the function 02h call that fails.
# U: unmask interrupt line 4 at the 8259 before KAVREL runs.
# D: N counts the function 40h calls on handles from 5 on (files the
# program opened), and the error is one of drive C: writing file data.
# = PROGRAM TAIL: run PROGRAM (a path) with the command tail TAIL (from the
# blank before it) instead of KAVREL.COM 1 2400.
#
# The rules applied to the handler's answer in AL: one that is not allowed
# becomes Fail if Fail is allowed, else Abort.  Ignore and Fail return to
# the program without writing (Ignore reports success: for a file write
# AX = CX and the carry flag clear; Fail on a file write: the carry flag
# set and AX = 53h), Retry writes (the device works again), Abort ends the
# program (function 4Ch: what DOS does after an Abort, but for the
# termination type).  After the program one line reports:
#   ANSWER=aa EFFECT=ee CALLS=cc WRITES=wwww END=xxxx
# the handler's answer, the answer as DOS applied it, the number of handler
# calls, the program's calls of the function counted, and the return code
# of function 4Dh (ANSWER=FF: the handler was never called; END=EXEC: the
# program did not start).
#
# Real-mode code for a .COM file: assemble with as --32, link at 0x100 as a
# flat binary.

        .code16
        .text
        .globl _start
_start:
        mov     $stack_top, %sp
        call    parse

        mov     $0x4A, %ah              # keep only our own memory
        mov     $(image_end - _start + 0x100 + 15) / 16, %bx
        int     $0x21

        mov     %cs, %ax                # far pointers of the EXEC block
        mov     %ax, params_tail + 2
        mov     %ax, params_fcb1 + 2
        mov     %ax, params_fcb2 + 2

        testb   $1, unmask
        jz      1f
        cli
        in      $0x21, %al
        and     $0xEF, %al
        out     %al, $0x21
        sti

1:      mov     $0x3521, %ax            # hook INT 21h
        int     $0x21
        mov     %bx, old21
        mov     %es, old21 + 2
        push    %cs
        pop     %es
        mov     $0x2521, %ax
        mov     $int21_hook, %dx
        int     $0x21

        movb    $1, armed
        mov     %sp, saved_sp
        mov     $0x4B00, %ax
        mov     $program, %dx
        mov     $params, %bx
        int     $0x21
        cli                             # DOS 2 keeps no register over EXEC
        mov     %cs, %bx
        mov     %bx, %ss
        mov     %cs:saved_sp, %sp
        sti
        mov     %bx, %ds
        mov     %bx, %es
        movb    $0, armed
        jnc     2f
        movb    $1, exec_failed

2:      push    %ds                     # INT 21h back
        mov     $0x2521, %ax
        lds     old21, %dx
        int     $0x21
        pop     %ds

        mov     $0x4D, %ah
        int     $0x21
        mov     %ax, end_code

        mov     $txt_answer, %si
        mov     answer, %al
        call    field
        mov     $txt_effect, %si
        mov     effect, %al
        call    field
        mov     $txt_calls, %si
        mov     calls, %al
        call    field
        mov     $txt_writes, %si
        call    puts
        mov     writes, %ax
        call    hex16
        mov     $txt_end, %si
        call    puts
        testb   $1, exec_failed
        jz      3f
        mov     $txt_exec, %si
        call    puts
        jmp     4f
3:      mov     end_code, %ax
        call    hex16
4:      mov     $txt_crlf, %si
        call    puts
        mov     $0x4C00, %ax
        int     $0x21

# The command tail: F, R, I, U, D (either case), the decimal N and
# "= PROGRAM TAIL".
parse:
        mov     $0x81, %si
        xor     %bx, %bx
1:      lodsb
        cmp     $0x0D, %al
        je      4f
        cmp     $'0', %al
        jb      2f
        cmp     $'9', %al
        ja      2f
        sub     $'0', %al
        cbw
        imul    $10, %bx, %bx
        add     %ax, %bx
        jmp     1b
2:      cmp     $'=', %al
        je      program_word
        and     $0xDF, %al
        cmp     $'D', %al
        jne     7f
        movb    $0x40, function
        movw    $5, first_handle
        movb    $0x07, error_kind       # writing (bit 0) the data area (bits 1-2)
        movb    $2, error_drive         # C:
7:      cmp     $'F', %al
        jne     3f
        orb     $0x08, allowed
3:      cmp     $'R', %al
        jne     5f
        orb     $0x10, allowed
5:      cmp     $'I', %al
        jne     6f
        orb     $0x20, allowed
6:      cmp     $'U', %al
        jne     1b
        movb    $1, unmask
        jmp     1b
4:      mov     %bx, countdown
        ret

# "= PROGRAM TAIL": the word after '=' into `program`, the rest, from the
# blank after it up to the CR, into `tail` as DOS wants it (count, text, CR).
program_word:
        lodsb
        cmp     $' ', %al
        je      program_word
        mov     $program, %di
1:      cmp     $' ', %al
        je      2f
        cmp     $0x0D, %al
        je      2f
        stosb
        lodsb
        jmp     1b
2:      movb    $0, (%di)
        mov     $tail + 1, %di
        xor     %cx, %cx
3:      stosb
        cmp     $0x0D, %al
        je      4f
        inc     %cx
        lodsb
        jmp     3b
4:      mov     %cl, tail
        mov     %bx, countdown
        ret

# ---------------------------------------------------------------------------
# INT 21h while KAVREL runs: DS, ES and SS are KAVREL's here.
int21_hook:
        cmpb    $0, %cs:armed
        je      pass
        cmp     %cs:function, %ah
        jne     pass
        cmp     %cs:first_handle, %bx   # function 02h: from 0, any DL
        jb      pass
        incw    %cs:writes
        decw    %cs:countdown           # fails once, when it passes 0
        cmpw    $0xFFFF, %cs:countdown
        jne     pass

        push    %ax                     # what DOS keeps around the call
        push    %bx
        push    %cx
        push    %dx
        push    %si
        push    %di
        push    %bp
        push    %ds
        push    %es
        push    %ds                     # the program's INT 24h vector
        xor     %bx, %bx
        mov     %bx, %ds
        mov     0x90, %bx
        mov     %bx, %cs:crit_vec
        mov     0x92, %bx
        mov     %bx, %cs:crit_vec + 2
        pop     %ds
        mov     %cs:allowed, %ah        # a character device (bit 7) failed,
        or      %cs:error_kind, %ah     #   or with D a disk (bit 7 clear)
        mov     %cs:error_drive, %al
        mov     $0x0A, %di              # write fault
        mov     %cs, %bp                # BP:SI: its device header
        mov     $device_header, %si
        incb    %cs:calls
        pushf
        lcall   *%cs:crit_vec
        mov     %al, %cs:answer

        mov     %cs:allowed, %ah        # DOS 3.1 and later: is it allowed?
        cmp     $2, %al                 # Abort: always
        je      allowed_answer
        mov     $0x20, %bl              # Ignore
        cmp     $0, %al
        je      1f
        mov     $0x10, %bl              # Retry
        cmp     $1, %al
        je      1f
        mov     $0x08, %bl              # Fail
        cmp     $3, %al
        jne     2f
1:      test    %bl, %ah
        jnz     allowed_answer
2:      mov     $2, %al                 # not allowed: Fail if allowed, else Abort
        test    $0x08, %ah
        jz      allowed_answer
        mov     $3, %al
allowed_answer:
        mov     %al, %cs:effect
        pop     %es
        pop     %ds
        pop     %bp
        pop     %di
        pop     %si
        pop     %dx
        pop     %cx
        pop     %bx
        pop     %ax
        cmpb    $1, %cs:effect
        je      pass                    # Retry: the device works again
        cmpb    $2, %cs:effect
        je      abort
        cmpb    $0x40, %cs:function
        jne     3f
        push    %bp                     # a file write: what DOS reports,
        mov     %sp, %bp                #   in the flags IRET takes back
        andw    $0xFFFE, 6(%bp)         # Ignore: success, all CX written
        mov     %cx, %ax
        cmpb    $3, %cs:effect
        jne     4f
        orw     $1, 6(%bp)              # Fail: carry set, error 53h
        mov     $0x53, %ax
4:      pop     %bp
3:      iret                            # Ignore, Fail: back to the program
abort:
        mov     $0x4C00, %ax            # DOS ends the program
pass:
        ljmp    *%cs:old21

# ---------------------------------------------------------------------------
        .include "print.inc"

# ---------------------------------------------------------------------------
program:        .asciz "KAVREL.COM"     # or the program after '='
                .space  64
tail:           .byte 7
                .ascii " 1 2400\r"
                .space  120
params:         .word 0                 # the environment: a copy of ours
params_tail:    .word tail, 0
params_fcb1:    .word 0x5C, 0
params_fcb2:    .word 0x6C, 0
device_header:  .word 0xFFFF, 0xFFFF    # a character device named PRN
                .word 0x8000, 0, 0
                .ascii "PRN     "

txt_answer:     .asciz "ANSWER="
txt_effect:     .asciz " EFFECT="
txt_calls:      .asciz " CALLS="
txt_writes:     .asciz " WRITES="
txt_end:        .asciz " END="
txt_exec:       .asciz "EXEC"
txt_crlf:       .asciz "\r\n"

old21:          .word 0, 0
crit_vec:       .word 0, 0
saved_sp:       .word 0
countdown:      .word 0
writes:         .word 0
end_code:       .word 0
first_handle:   .word 0                 # D: 5
function:       .byte 0x02              # D: 40h
error_kind:     .byte 0x80              # AH bits besides the allowed answers
error_drive:    .byte 0                 # AL
allowed:        .byte 0
unmask:         .byte 0
armed:          .byte 0
exec_failed:    .byte 0
answer:         .byte 0xFF
effect:         .byte 0xFF
calls:          .byte 0

        .balign 2
        .space  512
stack_top:
image_end:
