// Interrupt-driven serial port layer for one 8250, 16450 or 16550 port at a
// time.
//
// Reception runs from the port's interrupt into a ring of 2048 cells, one of
// which always stays free (2047 unread bytes at most; one more is dropped and
// counted in rx_dropped).  A 16550A's FIFO is on while the port is open, with
// an interrupt from the first byte waiting, so a processor that comes late
// to the interrupt (a disk BIOS call, a memory manager's mode switch,
// another resident program holding interrupts off) loses nothing for up to
// 16 character times (1.39 ms at 115200 bit/s); an 8250 or 16450, and a
// 16550 whose FIFO does not work, hold one byte (87 us).  Sending is polled
// (see "Sending" below).
// Optional XON/XOFF and RTS/CTS flow control hold the peer when more than
// 1536 bytes wait and release it below 512; with XON/XOFF on, received
// bytes 0x11 and 0x13 are XON and XOFF and never reach the ring, so binary
// data wants RTS/CTS or no handshake.
//
// open_port saves what it changes in the controller, the interrupt
// controller's mask and the interrupt table, and close_port puts it back as
// found, with two exceptions: a port found in loopback (MCR bit 4) is taken
// out of it for good, since a modem line is never in loopback; and a 16550
// FIFO found on is switched on again at close with a trigger level of 14
// bytes (FCR cannot be read, so the level that was set is unknown).
//
//     open_port(1, DEFAULT_LINE, 8, PARITY_NONE, 9600, HANDSHAKE_NONE);  // COM1, 8N1
//     set_carrier_watch(CARRIER_WATCH_OFF);  // a line without DCD
//     while (data_waiting()) use(read_byte());
//     transmit_byte('A');
//     close_port();
//
// Each operation below says what it returns, what must hold before
// ("Needs"), and where it may be called ("From"):
// - "main line": the program's own flow, with interrupts on; never from an
//   interrupt handler (such calls switch interrupts on again).
// - "any": also with interrupts off.
// - "a configured port": the last open_port found a controller
//   (serial_state.configured 1).  Before any such open the register
//   addresses are 0, and a call reads and writes port 0.
//
// The carrier: while carrier_watch is CARRIER_WATCH_EVENT (its initial
// value), data_waiting reports nothing while DCD is off, and transmit_byte
// gives a byte up (returns 0, sends nothing) when it would have to wait and
// DCD is off.  A line without DCD (a null-modem cable, a modem not yet
// connected) wants set_carrier_watch(CARRIER_WATCH_OFF) first.
//
// Failures are reported four ways only: transmit_byte's 0 (and so
// transmit_control_byte's), transmit_text's count short of the text's,
// serial_state.configured 0 after an open_port that found no controller,
// and carrier_lost_event from data_waiting and transmit_text.
//
// A program that sends and receives at once polls transmit_ready and reads
// while it gives 0 (examples/txtest/): waiting inside transmit_byte, it
// would take nothing while the peer holds it, and a peer that does the same
// could end up holding it for good.
//
// Sending.  Every byte waits for CTS (with RTS/CTS) and for the peer's XON
// after its XOFF just before it is written, so a hold (CTS dropped, or the
// peer's XOFF landed) stops the sender within what the controller already
// holds.  Seen from the peer, after a hold begins at most this many bytes
// still start on the line:
// - 2 without the transmit FIFO: the one in THR and one whose test came
//   just before the hold.  So on the 8250, the 16450, the 16550 (its FIFO
//   is off), below 1200 bit/s, with SPEED_AS_FOUND, and for a program that
//   calls transmit_byte alone: each byte waits for THRE.
// - 16 with it: the 16550A's FIFO, which open_port found working, at 1200
//   bit/s or more.  THRE then means the FIFO is empty, and once
//   transmit_ready (or transmitter_empty, which finish_sending calls) has
//   seen it, the next 16 bytes (15 with XON/XOFF while the handler may
//   still send its XOFF, which it writes once it sees the FIFO empty: the
//   16th place is its) go into the FIFO without a test of THRE each.
//   The line then keeps running through up to 1.5 ms (at 115200 bit/s) in
//   which the program does not come to send, where one byte per THRE
//   covers 174 us.
// transmitter_empty's 1 and finish_sending's end still mean the line is
// idle: the FIFO and the shift register both empty.
#pragma once
#include <stdint.h>
#include "hw/counted_text.h"
#include "hw/platform.h"

// The codes open_port and set_carrier_watch take.  Values outside these
// lists are taken as the comments of open_port and set_carrier_watch say.
constexpr int16_t DEFAULT_LINE = 0;    // irq for ports 1-4: the port's standard line
constexpr int32_t SPEED_AS_FOUND = 0;  // speed: line format and divisor left as they are
constexpr int16_t HANDSHAKE_NONE = 0;
constexpr int16_t HANDSHAKE_XON_XOFF = 1;
constexpr int16_t HANDSHAKE_RTS_CTS = 2;
constexpr int16_t HANDSHAKE_BOTH = 3;  // and every other value but 0, 1 and 2
constexpr int16_t PARITY_NONE = 0;
constexpr int16_t PARITY_ODD = 1;
constexpr int16_t PARITY_EVEN = 2;            // 3 is even parity too
constexpr int16_t PARITY_MARK = 5;            // parity bit always 1
constexpr int16_t PARITY_SPACE = 7;           // parity bit always 0
constexpr int16_t CARRIER_WATCH_OFF = 0;      // waits never give up on a lost carrier
constexpr int16_t CARRIER_WATCH_GIVE_UP = 1;  // waits give up (any value but 0 and 2)
constexpr int16_t CARRIER_WATCH_EVENT = 2;    // give up, and raise carrier_lost_event

constexpr int16_t RX_RING_SIZE = 2048;
constexpr int16_t RX_HIGH_WATER = 1536;  // peer held when more are counted
constexpr int16_t RX_LOW_WATER = 512;    // peer released when fewer remain
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;

// The layer's one record.  Fields the receive interrupt shares with the
// calls are volatile.  Ring positions run from 0 to 2048; 2048 is one past
// the last cell and is set back to 0 by the owner of the position just
// before it uses it.
struct SerialState {
    int16_t enabled;                // 0: layer switched off by open_port(0, ...)
    int16_t xon_xoff;               // software flow control on
    int16_t rts_cts;                // hardware flow control on
    volatile int16_t tx_paused;     // peer sent XOFF, no XON since
    volatile int16_t rx_throttled;  // we sent XOFF, no XON since
    volatile int16_t rx_count;      // bytes stored and not yet taken
    volatile int16_t rx_head;       // where the handler stores the next byte
    volatile int16_t rx_tail;       // where read_byte takes the next byte
    volatile uint16_t rx_dropped;   // bytes that found the ring full (wraps)
    // Overruns the controller reported (wraps): each lost at least one byte
    // before the handler came.  LSR clears the report on every read; the
    // count has those the handler, transmit_ready and transmitter_empty
    // read (one that transmit_byte's THRE test or close_port's wait reads
    // first goes uncounted).  A controller gone from the bus adds nothing.
    volatile uint16_t rx_overruns;
    int32_t saved_speed;    // the speed the last open_port set (0: none)
    int16_t carrier_watch;  // 0: waits never give up; 2: also raise the event
    uint8_t line_format;    // LCR image built by open_port
    // Bits 6-7: IIR's after open_port (both set: the FIFO works); bits 0-4:
    // bytes that may go into the FIFO without a THRE test.
    uint8_t tx_fifo;
    int16_t configured;  // the last open_port found a controller and opened it

    // Port description, written by open_port for a port other than 0.
    // THR and DLL share RBR's address and DLM IER's, so they share their
    // fields too (thr_port() and the others below): one store less each.
    uint16_t base_port;
    uint16_t rbr_port;
    uint16_t ier_port;
    uint16_t iir_port;
    uint16_t lcr_port;
    uint16_t mcr_port;
    uint16_t lsr_port;
    uint16_t msr_port;
    uint16_t vector_number;
    uint8_t irq_mask;

    // Controller and vector state saved by open_port for close_port.
    FarAddress saved_vector;
    uint8_t saved_lcr;
    uint8_t saved_dll, saved_dlm;
    uint8_t saved_mcr;
    uint8_t saved_ier;
    uint8_t saved_fifo;       // IIR as found: bit 7 set, the FIFO was on
    uint8_t line_was_masked;  // the line's IMR bit as found
    // Divisor the last open_port set, or with no speed given that of 50
    // bit/s (the line's own is not read: that would take LCR through DLAB).
    // Before it sends XOFF the handler waits for THRE with interrupts off
    // for at most about 1.5 character times at this divisor (128 LSR reads
    // per divisor step).  Without the transmit FIFO a transmitter that
    // works gives THRE within one character time at the line's real speed;
    // with the FIFO filled, THRE comes once it is empty, up to 16
    // character times, so the wait may run its full length.  Without THRE
    // the handler sends nothing and the next byte tries again (a stuck
    // transmitter makes each try last about 0.3 s at 50 bit/s).
    uint16_t divisor;

    volatile uint8_t rx_buffer[RX_RING_SIZE];

    uint16_t thr_port() const { return rbr_port; }
    uint16_t dll_port() const { return rbr_port; }
    uint16_t dlm_port() const { return ier_port; }
};

// The record, in zeroed static data.
extern SerialState serial_state;

// Gives the record its two non-zero initial values (enabled 1,
// carrier_watch CARRIER_WATCH_EVENT).  The platform's process start-up
// calls it before the program proper runs (dos/receive_entry.cpp; the
// simulated PC at power-on); a program need not.
// From: main line, before open_port.
void serial_startup();

// --- Core -----------------------------------------------------------------

// Opens `port` (1-4: COM1-COM4; 0: switch the layer off for the rest of the
// run; other values: the I/O base address) on interrupt line `irq` of the
// first 8259, with `data_bits` 5-8, a `parity` code (PARITY_NONE 0,
// PARITY_ODD 1, PARITY_EVEN 2 or 3, PARITY_MARK 5, PARITY_SPACE 7), `speed`
// in bits per second (SPEED_AS_FOUND 0 leaves line format and speed as they
// are) and `handshake` (HANDSHAKE_NONE 0, HANDSHAKE_XON_XOFF 1,
// HANDSHAKE_RTS_CTS 2, other values both).  For ports 1-4, irq DEFAULT_LINE
// (0) selects the port's standard line (4 for COM1 and COM3, 3 for COM2 and
// COM4).  With a base address there is no default: irq 0 is line 0, the
// system timer's (vector 08h), and the caller gives the port's real line.
// Lines above 7 cannot work: the vector is 8 + line and the mask bit that
// of the first 8259, whose lines are 0-7; the second 8259 (lines 8-15) is
// never touched.  The layer does not refuse such values.  Installs the receive
// interrupt, raises DTR, RTS and OUT2 and enables received-data interrupts.
// A 16550A's FIFO is switched on, emptied, with a trigger level of one
// byte; a 16550 whose IIR shows the FIFO broken (bit 7 without bit 6) has
// it off.  Each open is a session of its own: flow control, the speed to
// put back and the saved registers come from this call alone, and a pause
// (the peer's XOFF) or a throttle (ours) of an earlier one is forgotten.
// The ring is left as it is: bytes left unread survive (flush_receive
// empties it).  Call open_port and close_port in pairs.
// Returns: nothing; serial_state.configured is 1 when a controller answered,
// 0 when none did (IIR reads with bits 4-5 set, as a bus without a chip
// reads 0xFF): then nothing more is touched, the port is not open and
// close_port does nothing.
// From: main line.
void open_port(int16_t port, int16_t irq, int16_t data_bits, int16_t parity, int32_t speed,
               int16_t handshake);

// Waits until the transmitter is empty (at most 5 to 6 timer ticks), gives
// the vector back and writes back IER, MCR (without loopback), the divisor
// and line format (when a speed was set), the FIFO and the line's IMR bit,
// as open_port found them.
// Returns: nothing.  Does nothing when no port is configured.
// From: main line; the DOS critical-error exit calls it by this assembler name.
void close_port() asm("close_port");

// Sends the low 8 bits of `byte` after the flow-control waits (CTS with
// RTS/CTS, the peer's XON after its XOFF, THR empty or room in the transmit
// FIFO: see "Sending" above).
// Returns: 1 when sent (or the layer is switched off); 0 when a wait gave
// up because the carrier was absent and carrier_watch is not
// CARRIER_WATCH_OFF (nothing was sent).
// Needs: a configured port.  From: main line.
int16_t transmit_byte(int16_t byte);

// Sends the low 8 bits of `byte` as soon as THR is empty (or the transmit
// FIFO has room), without waiting for CTS or for the peer's XON: for flow-control bytes
// (read_byte's XON is sent so), which must never wait behind the other side's flow control.
// Returns: as transmit_byte.
// Needs: a configured port.  From: main line.
int16_t transmit_control_byte(int16_t byte);

// Whether transmit_byte would send at once, without a wait.
// Returns: 1 when CTS is on (with RTS/CTS), no XOFF from the peer is in
// force and THR is empty (with the transmit FIFO: it has room), or the
// layer is switched off; else 0.
// Needs: a configured port.  From: main line.
int16_t transmit_ready();

// Returns: 1 when DCD is off; 0 when it is on or the layer is switched off.
// Needs: a configured port.  From: any.
int16_t carrier_absent();

// Returns: 1 when DCD is off, 0 when on, whether or not the layer is
// switched off.
// Needs: a configured port.  From: any.
int16_t carrier_absent_raw();

// CARRIER_WATCH_OFF (0): waits never give up on a lost carrier; other values
// (CARRIER_WATCH_GIVE_UP): they do; CARRIER_WATCH_EVENT (2, the initial
// value): also raise carrier_lost_event from data_waiting and transmit_text.
// From: any.
void set_carrier_watch(int16_t mode);

// Returns: 115200 / speed, both unsigned 32-bit, low 16 bits of the
// quotient.  Needs: speed not 0.  From: any.
uint16_t speed_divisor(int32_t speed);

// Returns: `value` unless it is 0, else `fallback`.  From: any.
int16_t default_if_zero(int16_t value, int16_t fallback);

// The receive interrupt's work: EOI, then every byte the controller holds
// (RBR read while LSR shows data) into the ring, the overrun reports
// counted, flow control.
// Needs: a configured port.  From: the platform's interrupt entry only,
// with interrupts off (dos/receive_entry.S calls it by this assembler name).
void receive_handler() asm("receive_handler");

// --- Extras ---------------------------------------------------------------

// Whether a received byte waits.
// Returns: 1 when one does, else 0.  While carrier_watch is
// CARRIER_WATCH_EVENT and the carrier is absent (on a configured port),
// raises carrier_lost_event and returns 0.
// From: main line or any.
int16_t data_waiting();

// Takes the next received byte.  Releases a throttled peer (XON, RTS) once
// fewer than 512 bytes remain; the XON goes with transmit_control_byte, so
// it waits only for THR, never for the peer.
// Returns: the byte; 0 when none waits (data_waiting tells that from a byte
// 0x00).
// From: main line.
int16_t read_byte();

// Empties the ring, and releases a held peer as read_byte would (XON once,
// RTS up): with the ring empty nothing keeps it held.
// Returns: nothing.  From: main line.
void flush_receive();

// Sends `text` byte by byte (all 65535 a count can give) with transmit_byte;
// it stops at the first byte given up on, so the line carries a prefix of
// the text.  With carrier_watch CARRIER_WATCH_EVENT it also stops after a
// byte when the carrier is absent, and on either stop raises
// carrier_lost_event once.
// Returns: the bytes sent; 0 while the layer is switched off (nothing sent).
// Needs: a configured port.  From: main line.
uint16_t transmit_text(const CountedText& text);

// Assert (non-zero) or drop DTR / RTS now and at close_port; OUT2 stays on.
// Returns: nothing; does nothing before a port was configured.
// From: main line.
void set_dtr(int16_t on);
void set_rts(int16_t on);

// Returns: 1 when the peer holds CTS on (MSR), 0 when off.
// Needs: a configured port.  From: any.
int16_t cts_on();

// Returns: 1 when the transmitter has sent its last bit (LSR TEMT), 0 while
// a byte is still in THR (or the FIFO) or being shifted out.
// Needs: a configured port.  From: main line.
int16_t transmitter_empty();

// The end of sending: waits until the transmitter is empty (THR and shift
// register, LSR TEMT) and then until the line has been quiet (no byte
// stored in the ring or dropped from a full one) for `quiet_ticks` whole
// timer ticks.  Bytes that arrive meanwhile stay in the ring for the
// caller.  A program calls it after its last byte and before close_port
// or its end, instead of a drain loop of its own.  How many quiet ticks:
// 1 lets a modem that hangs up on DTR (close_port may drop it) take the
// last byte.  DOSBox's nullmodem delivers each byte about 12 ms after the
// controller sent it and drops what it still holds when DOSBox ends: there
// TEMT and one tick lost the last bytes of a stream, TEMT and 18 ticks
// kept them (3 runs of 3), so a program whose last bytes must arrive
// before its session ends passes 18.
// Returns: 1 when the line went idle; 0 when it gave up: the transmitter
// did not empty, or the line did not go quiet, within 91 + quiet_ticks
// tick changes (about five seconds more than the quiet asked for).  1 at
// once when no port is configured.
// From: main line (the ticks run on interrupts).
uint16_t finish_sending(uint16_t quiet_ticks);

// Returns: a zero-terminated one-line text naming the layer and its
// version.  From: any.
const char* identification_text();

// --- Supplied by the host program -----------------------------------------

// Called by the layer when it finds the carrier lost (see carrier_watch).
// The event mechanism in serial/carrier_event.h provides it.
void carrier_lost_event();
