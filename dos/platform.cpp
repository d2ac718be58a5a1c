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
