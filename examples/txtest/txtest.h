// TXTEST: sends a counted seeded stream through the serial port layer at
// full speed, takes what arrives meanwhile, and prints the count and CRC-32
// of each direction (see txtest.cpp, docs/TXTEST.md).
#pragma once
#include <stdint.h>

// Runs TXTEST on the command tail `tail` (at most `size` bytes; it ends at
// CR).  The layer's initial state must have been set (serial_startup, which
// the platform's start-up calls).  Returns the exit code: 0, or 1 after the
// usage text.
uint8_t txtest_main(const uint8_t* tail, uint16_t size);

namespace txtest {

// The stream TXTEST sends: a linear congruential generator from a fixed
// seed, the top byte of each state, with 0x11 and 0x13 skipped when
// `xon_xoff` is on.  `state` starts at STREAM_SEED.
constexpr uint32_t STREAM_SEED = 0x4B415652;
uint8_t next_stream_byte(uint32_t& state, bool xon_xoff);

}  // namespace txtest
