// YRECV: a YMODEM batch receiver on the serial port layer.
//
//     YRECV port speed handshake [G] [/R]
//
// Receives every file of a YMODEM batch (128- and 1024-byte blocks, CRC-16,
// block 0 with name and size) into the current directory.  See
// docs/YRECV.md.  The pieces below are exposed for the host tests.
#pragma once
#include <stdint.h>
#include "examples/ymodem/ymodem.h"

// Runs YRECV on the command tail (the bytes from PSP offset 0x81; at most
// `size` are read, reading stops at CR or NUL).  The serial port layer's
// initial state must have been set (serial_startup, which the platform's
// start-up runs).  Returns the exit code: 0 when every file of the batch arrived, 1
// otherwise (also for a wrong command line).
uint8_t yrecv_main(const uint8_t* tail, uint16_t size);

namespace yrecv {

// The protocol's fixed figures, in BIOS timer ticks (about 18.2 a second).
constexpr uint16_t BYTE_TICKS = 18;          // longest gap inside a block
constexpr uint16_t BLOCK_TICKS = 36;         // wait for a block after ACK or NAK
constexpr uint16_t START_TICKS = 55;         // between two 'C' that open a file
constexpr uint16_t PURGE_TICKS = 3;          // silence that ends a purge
constexpr uint16_t PURGE_LIMIT_TICKS = 182;  // the longest purge
constexpr uint8_t MAX_ERRORS = 10;           // bad blocks or timeouts in a row
constexpr uint8_t MAX_START_TRIES = 20;      // 'C' sent before giving up

// After open_port, before the first 'C' (ymodem.h).
constexpr uint16_t START_DELAY_TICKS = ymodem_common::START_DELAY_TICKS;

// YRECV's own files, one set per run, so that YRECVs on nodes that share a
// folder never touch each other's: an empty file under a name DOS makes up
// for the run (file_create_unique), and after it, with these extensions,
// the file that arrives, renamed to its own name once the whole file is
// in; the old file while /R replaces it; and the journal that names the
// file being replaced, for the next start in the folder if DOS ended YRECV
// in between.  Names a sender asks for with one of these extensions are
// refused.
constexpr char ARRIVING_EXTENSION[] = "YR$";
constexpr char OLD_EXTENSION[] = "YRO";
constexpr char JOURNAL_EXTENSION[] = "YRJ";
// What every one of those extensions matches (a DOS search pattern).
constexpr char OWN_EXTENSIONS[] = "YR?";
// The start's line for each work file of another run it finds.
constexpr char LEFT_ALONE_TEXT[] = "Work file of another YRECV left alone: ";
// Unique names tried when the one DOS made has work files already.
constexpr uint8_t OWN_NAME_TRIES = 4;

// YRECV's program file: never replaced, whatever the command line.
constexpr char PROGRAM_NAME[] = "YRECV.COM";

// With /R, the names a batch has brought, so that a second file of the same
// name never replaces the first; a batch longer than this refuses the rest.
constexpr uint8_t MAX_BATCH_NAMES = 128;

// CRC-16 of XMODEM/YMODEM (ymodem.h): crc16_init() fills the table that
// crc16_update uses.
using ymodem_common::crc16_init;
using ymodem_common::crc16_update;

// Turns the name a sender gave (`length` bytes, no terminator needed) into
// the DOS name written to `dos_name` (13 bytes: 8.3 upper case and a zero).
// Returns false for a name DOS cannot take as a plain file in the current
// directory: empty, a path or drive (/ \ :), more than 8 + 3 characters, a
// second dot, a character DOS refuses, a device name (CON, AUX, NUL, PRN,
// CLOCK$, COM1-COM9, LPT1-LPT9, with any extension) or a name of YRECV's
// own files (an extension of ARRIVING_EXTENSION, OLD_EXTENSION or
// JOURNAL_EXTENSION).
bool dos_file_name(const uint8_t* name, uint16_t length, char dos_name[13]);

}  // namespace yrecv
