// The machine services of hw/platform.h for real-mode DOS.
//
// Every asm statement that touches a port, the interrupt flag or DOS is a
// compiler barrier ("memory"), so that no access to SerialState moves across
// the instruction that lets the receive interrupt in or out.
#include "hw/platform.h"
#include "dos/dos.h"

extern "C" {
uint8_t dos_critical_answer;
volatile uint8_t dos_in_critical_error;
}

// A constant port below 256 (the 8259's) is given in the instruction
// itself ("N"), which spares loading DX.
uint8_t port_in(uint16_t port) {
    uint8_t value;
    asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

void port_out(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

void interrupts_off() { asm volatile("cli" : : : "memory"); }

void interrupts_on() { asm volatile("sti" : : : "memory"); }

// Function 35h: AL = vector; returns the handler in ES:BX.  ES must be ours
// again afterwards: the compiled code takes ES = DS for string instructions.
FarAddress get_vector(uint8_t vector) {
    uint16_t ax = static_cast<uint16_t>(0x3500 | vector);
    FarAddress handler;
    asm volatile(
        "pushw %%es\n\t"
        "int $0x21\n\t"
        "movw %%es, %1\n\t"
        "popw %%es"
        : "+a"(ax), "=r"(handler.segment), "=b"(handler.offset)
        :
        : "memory");
    return handler;
}

// Function 25h: AL = vector, DS:DX = handler; DS is ours again at once.
// From the critical-error handler DOS may not be called: there the handler
// goes into the interrupt table (segment 0, four bytes a vector) directly,
// with interrupts held off so that no interrupt finds half of it changed.
void set_vector(uint8_t vector, FarAddress handler) {
    uint32_t ax = 0x2500u | vector;
    asm volatile(
        "pushw %%ds\n\t"
        "cmpb $0, %[direct]\n\t"
        "jne 1f\n\t"
        "movw %%cx, %%ds\n\t"
        "int $0x21\n\t"
        "jmp 2f\n"
        "1:\n\t"
        "movb $0, %%ah\n\t"
        "shll $2, %%eax\n\t"
        "pushfw\n\t"
        "cli\n\t"
        "pushw $0\n\t"
        "popw %%ds\n\t"
        "movw %%dx, (%%eax)\n\t"
        "movw %%cx, 2(%%eax)\n\t"
        "popfw\n"
        "2:\n\t"
        "popw %%ds"
        : "+a"(ax)
        : "d"(handler.offset), "c"(handler.segment), [direct] "m"(dos_in_critical_error)
        : "memory");
}

void decrement_word(volatile int16_t* word) { asm volatile("decw %0" : "+m"(*word) : : "memory"); }

// Function 02h.  DOS looks for a break request and may report a critical
// error during the call; the handlers in crt0.S note either, and DOS then
// goes on (break: the call is completed; device error: Fail or Ignore).
bool display_output(uint8_t byte) {
    dos_output_stopped = 0;
    uint16_t ax = 0x0200;
    asm volatile("int $0x21" : "+a"(ax) : "d"(byte) : "memory");
    return dos_output_stopped == 0;
}

// INT 1Ah function 00h: tick count in CX:DX, and in AL the flag that the
// count has passed midnight since the last call.  The BIOS clears the flag
// when it hands it out, but DOS needs it to move its date on: it goes back
// into the BIOS data area (0040:0070) for DOS to find.
uint16_t tick_count_low() {
    uint16_t ax = 0x0000;
    uint16_t high;
    uint16_t low;
    asm volatile(
        "int $0x1a\n\t"
        "testb %%al, %%al\n\t"
        "jz 1f\n\t"
        "pushw %%ds\n\t"
        "pushw $0x40\n\t"
        "popw %%ds\n\t"
        "movb %%al, 0x70\n\t"
        "popw %%ds\n"
        "1:"
        : "+a"(ax), "=c"(high), "=d"(low)
        :
        : "memory");
    return low;
}

// --- The keyboard: DOS standard input ----------------------------------------
//
// What handle 0 is decides how it is read; IOCTL 4400h (DOS 2.0 on) tells
// at the first call:
//  - the console (a character device with bit 0, "console input", set):
//    function 06h with DL = FF, direct console input.  It never waits
//    (ZF set: no key), does not echo, and does not look for Ctrl-C or
//    Ctrl-Break: a Ctrl-C is a key like any other and can never end the
//    program with the port open.  (01h, 08h and 0Ah, and the status call
//    0Bh, check for a break; 07h waits; 3Fh on the console waits for a
//    whole line.)
//  - a file: function 3Fh, one byte; none read is the end of the file, and
//    there are no keys from then on.
//  - any other character device (NUL, or the serial line after CTTY COM1),
//    or a handle 0 that DOS does not know: no keys, never read.
// The key read to answer key_waiting() is kept for read_key().

namespace {

enum : uint8_t { INPUT_NOT_ASKED, INPUT_CONSOLE, INPUT_FILE, INPUT_NONE };
constexpr uint16_t DEVICE_IS_CHARACTER = 0x80;  // IOCTL device information
constexpr uint16_t DEVICE_CONSOLE_INPUT = 0x01;

PROGRAM_DATA uint8_t input_kind;
PROGRAM_DATA uint8_t key_held;  // 1: held_key was read and not yet taken
PROGRAM_DATA uint8_t held_key;

// Function 44h, AL 00h: the device information of handle BX in DX; carry
// set when the handle is not open.
uint8_t standard_input_kind() {
    uint16_t ax = 0x4400;
    uint16_t info;
    uint16_t failed;
    asm volatile(
        "int $0x21\n\t"
        "sbbw %w1, %w1"
        : "+a"(ax), "=r"(failed), "=d"(info)
        : "b"(0)
        : "memory", "cc");
    if (failed) return INPUT_NONE;
    if (!(info & DEVICE_IS_CHARACTER)) return INPUT_FILE;
    return (info & DEVICE_CONSOLE_INPUT) ? INPUT_CONSOLE : INPUT_NONE;
}

// Function 06h, DL = FF: ZF clear and the key in AL when one waits.
uint8_t console_key() {
    uint16_t ax = 0x0600;
    uint8_t got;
    asm volatile(
        "int $0x21\n\t"
        "setnz %1"
        : "+a"(ax), "=q"(got)
        : "d"(0x00FF)
        : "memory", "cc");
    held_key = static_cast<uint8_t>(ax);
    return got;
}

// Function 3Fh: one byte from handle 0 into held_key; AX the bytes read.  A
// critical error during the read (a failing disk) ends the file as well.
uint8_t file_key() {
    uint16_t ax = 0x3F00;
    uint16_t failed;
    dos_critical_error = 0;
    asm volatile(
        "int $0x21\n\t"
        "sbbw %w1, %w1"
        : "+a"(ax), "=r"(failed)
        : "b"(0), "c"(1), "d"(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&held_key)))
        : "memory", "cc");
    return !failed && !dos_critical_error && ax == 1;
}

}  // namespace

uint16_t key_waiting() {
    if (key_held) return 1;
    if (input_kind == INPUT_NOT_ASKED) input_kind = standard_input_kind();
    if (input_kind == INPUT_CONSOLE) {
        key_held = console_key();
    } else if (input_kind == INPUT_FILE) {
        key_held = file_key();
        if (!key_held) input_kind = INPUT_NONE;
    }
    return key_held;
}

uint8_t read_key() {
    key_held = 0;
    return held_key;
}

uint16_t keys_ended() { return !key_held && input_kind == INPUT_NONE; }
