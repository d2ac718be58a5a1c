// YSEND: a YMODEM batch sender on the serial port layer.
//
//     YSEND port speed handshake [G] file...
//
// Sends the files (DOS wildcards allowed) as one YMODEM batch: block 0 with
// each file's name and size, its data in 1024-byte blocks with CRC-16 (a
// tail of 128 bytes or fewer in a 128-byte block), and the empty block 0
// that ends the batch; with G, a receiver that asks for YMODEM-G gets the
// data blocks streamed.  See docs/YSEND.md.  The pieces below are exposed
// for the host tests.
#pragma once
#include <stdint.h>
#include "examples/ymodem/ymodem.h"

// Runs YSEND on the command tail (the bytes from PSP offset 0x81; at most
// `size` are read, reading stops at CR or NUL).  The serial port layer's
// initial state must have been set (serial_startup, which the platform's
// start-up runs).  Returns the exit code: 0 when every file was sent and
// its receipt acknowledged and the batch ended normally, 1 otherwise (also
// for a wrong command line).
uint8_t ysend_main(const uint8_t* tail, uint16_t size);

namespace ysend {

// The protocol's fixed figures, in BIOS timer ticks (about 18.2 a second).
constexpr uint16_t FIRST_TICKS = 546;   // the receiver's first request of the batch
constexpr uint16_t ANSWER_TICKS = 182;  // each later answer; CTS held off
constexpr uint8_t MAX_ERRORS = 10;      // a frame sent again this often in a row
constexpr uint16_t END_TICKS = 8;  // whole ticks of quiet after the last byte, before close_port
// Without G: 'G's in a row that end the batch (fewer are taken as a
// damaged 'C').
constexpr uint8_t STREAM_REQUESTS = 3;

// After open_port, before the carrier test (ymodem.h).
constexpr uint16_t START_DELAY_TICKS = ymodem_common::START_DELAY_TICKS;

}  // namespace ysend
