// KEYS.COM, a DOS test program of the keyboard service (key_waiting and
// read_key, dos/platform.cpp).  It prints every key that waits on standard
// input as two hex digits and a blank, at most 64 of them, and then "end"
// when key_waiting gives 0 and still gives 0 when asked again, or "more"
// when a key came after all (or a 65th waits).  With the argument S it
// first stores five keys in the BIOS keyboard buffer (INT 16h function
// 05h), as if they were typed: a, Ctrl-C, F1 (no character: 00 and its scan
// code 3B), Esc and CR.
#include "console/console.h"
#include "hw/platform.h"

namespace {

// Function 05h: CH the scan code, CL the character.
void store_key(uint16_t scan_and_character) {
    uint16_t ax = 0x0500;
    asm volatile("int $0x16" : "+a"(ax) : "c"(scan_and_character) : "memory", "cc");
}

void print_hex(uint8_t byte) {
    const char* digits = "0123456789abcdef";
    display_output(static_cast<uint8_t>(digits[byte >> 4]));
    display_output(static_cast<uint8_t>(digits[byte & 15]));
    display_output(' ');
}

}  // namespace

uint8_t program_main(const uint8_t* tail, uint16_t size) {
    if (size > 1 && tail[0] == ' ' && tail[1] == 'S') {
        store_key(0x1E61);  // a
        store_key(0x2E03);  // Ctrl-C
        store_key(0x3B00);  // F1
        store_key(0x011B);  // Esc
        store_key(0x1C0D);  // Enter
    }
    for (int n = 0; n < 64 && key_waiting(); ++n) print_hex(read_key());
    bool more = false;
    for (int i = 0; i < 3; ++i) more = more || key_waiting();
    console_write(more ? counted_text("more\r\n") : counted_text("end\r\n"));
    return 0;
}
