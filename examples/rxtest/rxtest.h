// RXTEST: takes a counted stream through the serial port layer and prints
// its count and CRC-32 (see rxtest.cpp).
#pragma once
#include <stdint.h>

// Runs RXTEST on the command tail `tail` (at most `size` bytes; it ends at
// CR).  The layer's initial state must have been set (serial_startup, which
// the platform's start-up calls).
// Returns the exit code: 0, or 1 after the usage text.
uint8_t rxtest_main(const uint8_t* tail, uint16_t size);
