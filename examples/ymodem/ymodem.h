// What YRECV and YSEND share: the YMODEM protocol's bytes and its CRC-16,
// console lines, the command line's words (port, speed and handshake),
// and the line opened, watched and closed as both use it.  Their time
// limits are console/console.h's TickLimit.
//
// The YMODEM exchange, per file: the receiver asks with 'C'; the sender
// answers with block 0 (the name, NUL, the size in decimal, ...), which the
// receiver ACKs and follows with another 'C'; then come the data blocks 1,
// 2, ... (the number wraps at 256), each ACKed or NAKed; then EOT, which
// the receiver NAKs once and ACKs when it comes again (a receiver may also
// ACK the first).  After the last file the receiver asks once more and gets
// an empty block 0, which ends the batch.  A block is SOH (128 bytes) or
// STX (1024 bytes), its number, the number's complement, the data and the
// CRC-16 of the data, high byte first.  Two CANs in a row from either side
// end the batch.
//
// YMODEM-G is the same exchange with 'G' for 'C', except that the sender
// streams a file's data blocks without waiting for an ACK: the receiver
// sends none, and since nothing can be sent again, the first damaged,
// missing or out-of-order block ends the batch.  It needs an error-free
// line, and RTS/CTS so that the receiver can hold the stream while DOS
// writes.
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

// The words of a command tail: runs of characters other than space and
// tab, up to its first CR or NUL, or its `size` bytes.
struct Words {
    const uint8_t* tail;
    uint16_t size;
    uint16_t at;
    // The next word: `length` bytes from tail + `start`.  False after the
    // last.
    bool next(uint16_t& start, uint16_t& length);
};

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

// With RTS/CTS, waits until CTS is on, at most `ticks`: a peer that has
// gone away may leave CTS off and the carrier on (a null-modem cable, a
// modem that keeps DCD up), and the layer's transmit_byte would wait as
// long as the carrier is there.  `meanwhile` (or nullptr) runs on each turn
// of the wait and ends it when it returns false.  True once CTS is on.
bool wait_for_cts(uint16_t ticks, bool (*meanwhile)());

// Whether Esc has been pressed (read from DOS standard input, which a
// batch file may redirect): keys are looked at once a timer tick at most,
// others are dropped, and once Esc has come the answer stays true.
bool escape_pressed();
// Why a transfer ended on Esc.
inline constexpr char ESCAPE_TEXT[] = "cancelled by Esc";

// The line "Batch not finished: `why`", for a batch that ended early with
// no file's line to say so.
void print_batch_not_finished(const char* why);

// Watches the carrier: `on_lost` runs at the event-check point once it is
// lost.  A line without carrier detect (a three-wire cable) cannot lose it:
// the time limits alone end a transfer there, and the console says so.
// The watch goes off there, not to 1: with 1 and no carrier, transmit_byte
// gives up at once whenever the transmitter is still busy.
void watch_carrier(CarrierEventHandler on_lost);

// Waits for the end of sending (serial.h's finish_sending): the
// transmitter empty and then the line quiet for `ticks`, so that the last
// bytes reach the peer before close_port changes MCR and the program ends
// (a link may still hold some: DOSBox's nullmodem about 12 ms of them);
// then stops the watch and gives the port back.  A peer that sends on
// (YMODEM-G after a cancel) is held by RTS once the ring is full, so the
// line goes quiet then too.
void close_line(uint16_t ticks);

}  // namespace ymodem_common
