// TERM: the smallest terminal on the serial port layer: what is typed goes
// to the port, what arrives is shown, Esc ends it (see term.cpp,
// docs/TERM.md).
#pragma once
#include <stdint.h>

// Runs TERM on the command tail `tail` (at most `size` bytes; it ends at
// CR).  The layer's initial state must have been set (serial_startup, which
// the platform's start-up calls).  Returns the exit code: 0 after Esc, 1
// after the usage text, for a port without a controller, or when the
// console output failed or a break stopped it.
uint8_t term_main(const uint8_t* tail, uint16_t size);
