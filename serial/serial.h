// Interrupt-driven serial port layer for one 8250, 16450 or 16550 port at a
// time.
//
// Reception runs from the port's interrupt into a ring of 2048 cells, of
// which one always stays free: it holds up to 2047 unread bytes, and a byte
// that arrives while 2047 wait is dropped (and counted in rx_dropped).
// Sending is polled.  Optional XON/XOFF and RTS/CTS flow control hold the
// peer when more than 1536 bytes wait and release it below 512; with
// XON/XOFF on, received bytes 0x11 and 0x13 are taken as XON and XOFF and
// never reach the ring, so binary data wants RTS/CTS or no handshake.
//
// A 16550A's FIFO is on while the port is open, with an interrupt from the
// first byte waiting: the handler still runs for each byte, and takes every
// byte the controller holds.  A processor that comes late to the interrupt
// (a disk BIOS call, a memory manager's mode switch, another resident
// program holding interrupts off) then loses nothing for up to 16
// character times (1.39 ms at 115200 bit/s); an 8250 or 16450, and a 16550
// whose FIFO does not work, hold one byte, so one character time (87 us).
// What the controller loses it reports, and rx_overruns counts the reports
// the handler reads (LSR clears the report on every read, so one that
// transmit_byte's THRE test or close_port's wait reads first goes
// uncounted).
//
// open_port saves what it changes in the controller, the interrupt
// controller's mask and the interrupt table, and close_port puts it back as
// found, with two exceptions: a port found in loopback (MCR bit 4) is taken
// out of it for good, since a modem line is never in loopback; and a 16550
// FIFO found on is switched on again at close with a trigger level of 14
// bytes (FCR cannot be read, so the level that was set is unknown).
//
// Usage from a host program:
//     open_port(1, DEFAULT_LINE, 8, PARITY_NONE, 9600, HANDSHAKE_NONE);  // COM1, 8N1
//     while (data_waiting()) use(read_byte());
//     transmit_byte('A');
//     close_port();
// As it stands this is for a modem line with a carrier: while carrier_watch
// is 2 (its initial value), data_waiting reports nothing while DCD is off,
// and transmit_byte gives a byte up (returns 0, sends nothing) when the
// transmitter is busy and DCD is off.  A line without DCD (a null-modem
// cable, a modem not yet connected) wants set_carrier_watch(0) first.
// Call open_port and close_port in pairs; the polled operations use the
// register addresses that open_port stored, so call them after an open_port
// that configured a port.  Each open_port starts a session of its own (its
// own flow control, speed and saved registers; no pause or throttle left
// from the last one), but it leaves the ring as it is: bytes left unread
// survive it, and flush_receive empties the ring.  Failures are reported
// four ways only: transmit_byte's 0 (the byte was not sent, and so
// transmit_control_byte's), transmit_text's count (short of the text's),
// configured 0 after an open_port that found no controller, and
// carrier_lost_event from data_waiting and transmit_text while
// carrier_watch is 2.
//
// A program that sends and receives at once polls transmit_ready and reads
// while it gives 0 (examples/txtest/): waiting inside transmit_byte, it
// would take nothing while the peer holds it.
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
    volatile uint16_t rx_overruns;  // overruns the controller reported (wraps): each lost
                                    // at least one byte before the handler came
    int32_t saved_speed;            // the speed the last open_port set (0: none)
    int16_t carrier_watch;          // 0: waits never give up; 2: also raise the event
    uint8_t line_format;            // LCR image built by open_port
    int16_t configured;             // the last open_port found a controller and opened it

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
    uint8_t saved_fifo;       // IIR bits 6-7 as found: the FIFO was on
    uint8_t line_was_masked;  // the line's IMR bit as found
    // Divisor the last open_port set, or with no speed given that of 50
    // bit/s (the line's own is not read: that would take LCR through DLAB).
    // Before it sends XOFF the handler waits for THRE with interrupts off
    // for at most about 1.5 character times at this divisor (128 LSR reads
    // per divisor step); a transmitter that works gives THRE within one
    // character time at the line's real speed, so only a stuck one makes
    // the wait last that long (about 0.3 s at 50 bit/s).  Without THRE the
    // handler sends nothing and the next byte tries again.
    uint16_t divisor;

    volatile uint8_t rx_buffer[RX_RING_SIZE];

    uint16_t thr_port() const { return rbr_port; }
    uint16_t dll_port() const { return rbr_port; }
    uint16_t dlm_port() const { return ier_port; }
};

// The record.  It lives in zeroed static data; serial_startup() gives it its
// two non-zero initial values (enabled 1, carrier_watch 2).  A program need
// not call it: the platform's process start-up does, before the program
// proper runs (the DOS start-up of every program linked with the layer,
// dos/receive_entry.cpp; the simulated PC at power-on).  Calling it again,
// as older programs do, sets the same two values again.
extern SerialState serial_state;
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
// When no controller answers at the address (IIR reads with bits 4-5 set,
// as a bus without a chip reads 0xFF), it touches nothing more and leaves
// serial_state.configured 0: the port is not open and close_port does
// nothing.  A 16550A's FIFO is switched on, emptied, with a trigger level of
// one byte; a 16550 whose IIR shows the FIFO broken (bit 7 without bit 6)
// has it off.  Flow control, the speed to put back and the saved registers
// come from this call alone; a pause (the peer's XOFF) or a throttle (ours)
// of an earlier session is forgotten.  The ring is left as it is.
void open_port(int16_t port, int16_t irq, int16_t data_bits, int16_t parity, int32_t speed,
               int16_t handshake);

// Waits until the transmitter is empty (at most 5 to 6 timer ticks), gives
// the vector back and writes back IER, MCR (without loopback), the divisor
// and line format (when a speed was set), the FIFO and the line's IMR bit,
// as open_port found them.  Does nothing when no port is configured.
void close_port();

// Sends the low 8 bits of `byte` after the flow-control waits.  Returns 1
// when sent (or the layer is switched off), 0 when a wait gave up because
// the carrier was absent and carrier_watch is not 0.
int16_t transmit_byte(int16_t byte);

// Sends the low 8 bits of `byte` as soon as THR is empty, without waiting
// for CTS or for the peer's XON: for flow-control bytes (read_byte's XON is
// sent so), which must never wait behind the other side's flow control.
// Returns as transmit_byte does.
int16_t transmit_control_byte(int16_t byte);

// 1 when transmit_byte would send at once, without a wait: CTS on (with
// RTS/CTS), no XOFF from the peer in force, THR empty (or the layer is
// switched off).  A program that sends and receives at the same time
// polls it and reads what arrives while it is 0: one that waits inside
// transmit_byte instead takes nothing meanwhile, and with a peer that does
// the same, each can end up holding the other for good.
int16_t transmit_ready();

// 1 when DCD is off; 0 when it is on or the layer is switched off.
int16_t carrier_absent();

// 1 when DCD is off, 0 when on, whether or not the layer is switched off.
int16_t carrier_absent_raw();

// CARRIER_WATCH_OFF (0): waits never give up on a lost carrier; other values
// (CARRIER_WATCH_GIVE_UP): they do; CARRIER_WATCH_EVENT (2, the initial
// value): also raise carrier_lost_event from data_waiting and transmit_text.
void set_carrier_watch(int16_t mode);

// 115200 / speed, both unsigned 32-bit, low 16 bits of the quotient.
uint16_t speed_divisor(int32_t speed);

// `value` unless it is 0, else `fallback`.
int16_t default_if_zero(int16_t value, int16_t fallback);

// The receive interrupt's work, called by the platform's interrupt entry
// with interrupts disabled: EOI, then every byte the controller holds
// (RBR read while LSR shows data) into the ring, the overrun reports
// counted, flow control.
void receive_handler();

// --- Extras ---------------------------------------------------------------

// 1 when a received byte waits.  While carrier_watch is 2 and the carrier
// is absent, raises carrier_lost_event and returns 0.
int16_t data_waiting();

// Takes the next received byte (0 when none waits; call data_waiting first
// to tell that from a byte 0x00).  Releases a throttled peer (XON, RTS)
// once fewer than 512 bytes remain; the XON goes with
// transmit_control_byte, so it waits only for THR, never for the peer.
int16_t read_byte();

// Empties the ring, and releases a held peer as read_byte would (XON once,
// RTS up): with the ring empty nothing keeps it held.
void flush_receive();

// Sends `text` byte by byte (all 65535 a count can give) and returns how
// many went: it stops at the first byte transmit_byte gave up on, so the
// line carries a prefix of the text.  With carrier_watch 2 it also stops
// after a byte when the carrier is absent, and on either stop raises
// carrier_lost_event once.  Sends nothing and returns 0 while the layer is
// switched off.
uint16_t transmit_text(const CountedText& text);

// Assert (non-zero) or drop DTR / RTS now and at close_port; OUT2 stays on.
void set_dtr(int16_t on);
void set_rts(int16_t on);

// 1 when the peer holds CTS on (MSR), 0 when off.  Call after an open_port
// that configured a port.
int16_t cts_on();

// 1 when the transmitter has sent its last bit (LSR TEMT), 0 while a byte is
// still in THR or being shifted out.  Call after an open_port that
// configured a port.
int16_t transmitter_empty();

// Zero-terminated one-line text naming the layer and its version.
const char* identification_text();

// --- Supplied by the host program -----------------------------------------

// Called by the layer when it finds the carrier lost (see carrier_watch).
// The event mechanism in serial/carrier_event.h provides it.
void carrier_lost_event();
