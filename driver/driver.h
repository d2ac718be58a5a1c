// The command driver: KAVREL's main flow.
#pragma once
#include <stdint.h>
#include "serial/serial.h"

// Maximum bytes of the command tail DOS passes at offset 0x81 of the PSP.
constexpr uint16_t COMMAND_TAIL_SIZE = 127;

// Runs the program on the command tail `tail` (the bytes from PSP offset
// 0x81; at most `size` of them are read, and reading stops at CR or NUL).
// Always ends with close_port(); returns the process exit code (0).
uint8_t kavrel_main(const uint8_t* tail, uint16_t size);

// Writes `text` to standard output, one DOS call per byte.  Returns false
// when a byte could not be written or a break was requested: the rest is
// not written.
bool console_write(CountedText text);

// Waits until the low 16 bits of the BIOS tick count have changed `count`
// times.
void wait_ticks(uint16_t count);
