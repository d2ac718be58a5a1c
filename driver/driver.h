// The command driver: KAVREL's main flow.
#pragma once
#include <stdint.h>

// Runs the program on the command tail `tail` (the bytes from PSP offset
// 0x81; at most `size` of them are read, and reading stops at CR or NUL).
// Always ends with close_port(); returns the process exit code (0).
uint8_t kavrel_main(const uint8_t* tail, uint16_t size);
