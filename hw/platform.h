// The few services the portable code needs from the machine it runs on.
// Each platform (the real-mode DOS target, the simulated PC) supplies them at
// link time; the portable code holds no platform knowledge beyond these.
#pragma once
#include <stdint.h>

// Marks every variable of static storage in a program and in the layers it
// uses (driver/, serial/, examples/), which is declared without an
// initialiser: such data lives in one section, which the platform zeroes
// when the program starts, as DOS zeroes a program's data.  dos/kavrel.ld
// places the section in the zeroed .bss (no file bytes); the simulated PC
// zeroes it at each power-on, so no run sees what an earlier one in the same
// process left.  A host test fails on static data of theirs anywhere else.
#define PROGRAM_DATA __attribute__((section("program_data")))

// A real-mode far address, as DOS keeps it in the interrupt table.
struct FarAddress {
    uint16_t offset;
    uint16_t segment;
};

// One 8-bit I/O port access.
uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

// Processor interrupt flag.
void interrupts_off();
void interrupts_on();

// DOS INT 21h function 35h (get vector) and 25h (set vector).
FarAddress get_vector(uint8_t vector);
void set_vector(uint8_t vector, FarAddress handler);

// The far address of the platform's interrupt entry that saves the
// interrupted state and calls receive_handler().
FarAddress receive_entry();

// Subtracts one from *word in a single instruction, so that an interrupt can
// fall before or after it but never between its read and its write.
void decrement_word(volatile int16_t* word);

// DOS INT 21h function 02h: one byte to standard output.  Returns false when
// the byte could not be written (a device error was failed) or a break
// request was noted while it was written: the caller writes nothing more.
bool display_output(uint8_t byte);

// BIOS INT 1Ah function 00h: the low 16 bits of the time-of-day tick count.
uint16_t tick_count_low();

// The bytes of the command tail DOS passes at offset 0x81 of the program
// segment prefix.
constexpr uint16_t COMMAND_TAIL_SIZE = 127;

// A program's entry: runs it on the command tail `tail` (at most `size`
// bytes may be read; it ends at CR) and returns the process exit code.
using ProgramEntry = uint8_t (*)(const uint8_t* tail, uint16_t size);

// The entry of a DOS program, which the DOS start-up calls.  Each program
// built for DOS defines it once, in its own small file; the simulated PC
// is given a program's entry instead (sim::run_program).
uint8_t program_main(const uint8_t* tail, uint16_t size);

// The keyboard, read through DOS standard input (handle 0), so that a batch
// file or a test can feed a program its keys by redirection
// (PROGRAM < KEYS.TXT).  Standard input gives keys when it is the console or
// a file; any other character device (NUL, or the serial line itself after
// a BBS ran CTTY COM1) gives none and is never read.
//
// 1 when a key waits on standard input, 0 otherwise (also at the end of a
// redirected file); never waits.
uint16_t key_waiting();
// The next key: the byte of its character (a key without one, F1 or an
// arrow, comes from the console as 0 and then its scan code).  Only after
// key_waiting() gave 1.
uint8_t read_key();
// 1 once standard input will give no more keys: a redirected file read to
// its end, or a character device other than the console; 0 while it is the
// console or a file not yet at its end.  Asked after key_waiting() gave 0;
// never waits.
uint16_t keys_ended();
constexpr uint8_t KEY_ESC = 0x1B;
