// What YRECV and YSEND share: the YMODEM protocol's bytes and its CRC-16,
// console lines, the command line's port, speed and handshake words, and
// the line opened, watched and closed as both use it.  Their time limits
// are console/console.h's TickLimit.
#pragma once
#include <stdint.h>
#include "serial/carrier_event.h"
#include "serial/serial.h"

namespace ymodem_common {

constexpr uint8_t SOH = 0x01;  // starts a 128-byte block
constexpr uint8_t STX = 0x02;  // starts a 1024-byte block
constexpr uint8_t EOT = 0x04;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t CAN = 0x18;              // twice in a row ends the batch
constexpr uint8_t WANT_CRC = 'C';          // asks for block 0 or the data, CRC-16
constexpr uint8_t WANT_STREAM = 'G';       // the same for YMODEM-G
constexpr uint8_t PAD = 0x1A;              // fills the last block of a file
constexpr uint16_t START_DELAY_TICKS = 4;  // after open_port, before the carrier test

// CRC-16 of XMODEM/YMODEM (polynomial 0x1021, initial value 0, no
// reflection), continued from `crc` over one byte.  crc16_init() fills the
// table it uses (512 bytes of static data: a byte costs a table look-up,
// not eight shifts, at any speed of the line).
void crc16_init();
uint16_t crc16_update(uint16_t crc, uint8_t byte);

// A line for the console, cut at 94 characters; print() ends it with CR LF.
struct Line {
    char text[96];
    uint8_t length;
    void add(const char* s);
    void add_number(uint32_t value);
    void print();
};

// The command line's first three words, in this order.
enum Word : uint8_t { PORT, SPEED, HANDSHAKE, WORDS };

// A word of 1 to 6 decimal digits (`length` bytes at `word`) into `value`.
// False for any other word.
bool read_decimal(const uint8_t* word, uint16_t length, uint32_t& value);

// Whether `word` (port, speed, handshake) can open the line: port 1-4,
// speed 50-115200, handshake none or RTS/CTS (YMODEM is binary: XON/XOFF
// would take bytes of the data), and YMODEM-G (`ymodem_g`) only with
// RTS/CTS, which lets the receiver hold a sender that does not wait.
bool settings_valid(const uint32_t word[WORDS], bool ymodem_g);

// Opens the port as `word` says, as examples/open_line/open_line.h does
// (false, after "No serial port at COMn", when nothing answered there),
// and waits START_DELAY_TICKS: some links come up only when they see DTR
// (a null-modem bridge that polls it, a modem set to &D), and their
// carrier follows a moment later.
bool open_line(const uint32_t word[WORDS]);

// Watches the carrier: `on_lost` runs at the event-check point once it is
// lost.  A line without carrier detect (a three-wire cable) cannot lose it:
// the time limits alone end a transfer there, and the console says so.
// The watch goes off there, not to 1: with 1 and no carrier, transmit_byte
// gives up at once whenever the transmitter is still busy.
void watch_carrier(CarrierEventHandler on_lost);

// Waits until the transmitter is empty and then `ticks`, so that the last
// bytes reach the peer before close_port changes MCR and the program ends
// (a link may still hold some: DOSBox's nullmodem about 12 ms of them);
// then stops the watch and gives the port back.
void close_line(uint16_t ticks);

}  // namespace ymodem_common
