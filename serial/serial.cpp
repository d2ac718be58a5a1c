// Serial port layer: open, close, the receive interrupt, sending one byte,
// the transmitter's state and the carrier tests.
#include "serial/serial.h"

#include "hw/com_ports.h"
#include "hw/pic8259.h"
#include "hw/platform.h"
#include "hw/uart8250.h"

PROGRAM_DATA SerialState serial_state;

void serial_startup() {
    serial_state.enabled = 1;
    serial_state.carrier_watch = CARRIER_WATCH_EVENT;
}

uint16_t speed_divisor(int32_t speed) {
    return static_cast<uint16_t>(uart::DIVISOR_CLOCK / static_cast<uint32_t>(speed));
}

int16_t default_if_zero(int16_t value, int16_t fallback) { return value != 0 ? value : fallback; }

namespace {

// Clears the IMR bits of `clear`, then sets those of `set`, with interrupts
// held off so the read-modify-write of the live register cannot be split.
// Returns the IMR as it was.
uint8_t change_imr(uint8_t clear, uint8_t set) {
    interrupts_off();
    const uint8_t imr = port_in(pic::IMR_PORT);
    port_out(pic::IMR_PORT, static_cast<uint8_t>((imr & ~clear) | set));
    interrupts_on();
    return imr;
}

// How long close_port waits at most for the transmitter to empty, in changes
// of the tick count: two characters at 75 bit/s, and a transmitter that
// never empties cannot hang the close.
constexpr uint16_t TEMT_WAIT_TICKS = 6;

// The parity field of the line control register for a parity code: 2 means
// even parity (011); every other code gives its own low three bits.
uint8_t parity_field(int16_t parity) {
    return parity == PARITY_EVEN ? 3 : static_cast<uint8_t>(parity & 7);
}

// The FIFO setting while the port is open: on, both halves emptied, an
// interrupt from the first byte waiting; and the one close_port gives back
// to a FIFO it found on (FCR cannot be read, so the trigger level that was
// set is unknown; 14 is the usual level of DOS communication programs).
constexpr uint8_t FIFO_SETTING =
    uart::FCR_ENABLE | uart::FCR_CLEAR_RX | uart::FCR_CLEAR_TX | uart::FCR_TRIGGER_1;
constexpr uint8_t FIFO_AT_CLOSE =
    uart::FCR_ENABLE | uart::FCR_CLEAR_RX | uart::FCR_CLEAR_TX | uart::FCR_TRIGGER_14;

// The divisor the handler's wait for THRE before an XOFF is bounded by when
// open_port was not given a speed: that of 50 bit/s, the slowest the PC's
// serial ports are set to.  The wait ends as soon as THRE comes, within one
// character time at whatever speed the line runs, so the bound matters only
// for a transmitter that does not move on.
constexpr uint16_t UNKNOWN_SPEED_DIVISOR = 2304;

// What every register of a port without a controller reads (the bus floats
// high).
constexpr uint8_t NO_CONTROLLER = 0xFF;

// With a working 16550A FIFO, THRE means the FIFO is empty: once a test
// of the main line has seen it, the next bytes go without a test of THRE
// each, as many as the FIFO holds.  Their count lives in the low bits of
// tx_fifo, below the IIR bits 6-7 that open_port leaves there.  Bytes the
// main line did not count can join them only at THRE, when those it
// counted have left: read_byte's XON, which then takes one of the count
// or tests THRE itself, and the handler's XOFF, which it sends only while
// rx_throttled is clear.  So while an XOFF may come the count is one less.
constexpr uint8_t TX_ROOM = uart::FIFO_DEPTH;
constexpr uint8_t TX_ROOM_MASK = 0x1F;

// The slowest line the FIFO is filled on: 1200 bit/s, where the FIFO and
// the shift register leave within 142 ms, inside close_port's wait for the
// transmitter (TEMT_WAIT_TICKS, at least 5 ticks); slower lines send one
// byte per THRE.
constexpr uint16_t TX_FIFO_DIVISOR = 96;

// LSR for a test of the main line.  The read clears an overrun report, so
// it counts one as the handler does, and THRE with a working FIFO gives
// the FIFO's room (TX_ROOM); the handler is held off meanwhile, whose own
// count and XOFF could fall between our read and our write.  A controller
// gone from the bus reads all ones and reports nothing.
uint8_t line_status() {
    SerialState& s = serial_state;
    interrupts_off();
    const uint8_t status = port_in(s.lsr_port);
    if (status != NO_CONTROLLER) {
        if (status & uart::LSR_OVERRUN) s.rx_overruns = s.rx_overruns + 1;
        if ((status & uart::LSR_THR_EMPTY) && s.tx_fifo >= uart::IIR_FIFO_ON &&
            s.divisor <= TX_FIFO_DIVISOR) {
            s.tx_fifo = static_cast<uint8_t>(uart::IIR_FIFO_ON |
                                             (TX_ROOM - (s.xon_xoff && !s.rx_throttled)));
        }
    }
    interrupts_on();
    return status;
}

// A wait of transmit_byte gives up when the carrier is absent, unless the
// carrier watch is off.
bool wait_gives_up() {
    return carrier_absent_raw() != 0 && serial_state.carrier_watch != CARRIER_WATCH_OFF;
}

// The port's addresses, line and vector, for a port number 1-4 (its
// standard base and, with irq DEFAULT_LINE, its standard line) or a base
// address (irq is the line itself).
void describe_port(SerialState& s, int16_t port, int16_t irq) {
    uint16_t base;
    int16_t line;
    if (port >= 1 && port <= 4) {
        base = com::PORT_BASE[port - 1];
        line = default_if_zero(irq, com::PORT_LINE[port - 1]);
    } else {
        base = static_cast<uint16_t>(port);
        line = irq;
    }
    s.vector_number = static_cast<uint16_t>(pic::VECTOR_BASE + line);
    // Lines outside 0-7 are the caller's mistake; the shift count is kept
    // in range so the result is defined, not meaningful.
    s.irq_mask = static_cast<uint8_t>(1u << (line & 31));

    s.rbr_port = base + uart::RBR;  // also THR and DLL
    s.ier_port = base + uart::IER;  // also DLM
    s.iir_port = base + uart::IIR;
    s.lcr_port = base + uart::LCR;
    s.mcr_port = base + uart::MCR;
    s.lsr_port = base + uart::LSR;
    s.msr_port = base + uart::MSR;
    s.base_port = base;
}

// The line format and the divisor for `speed`, the ones found saved for
// close_port.
void set_line(SerialState& s, int16_t data_bits, int16_t parity, int32_t speed) {
    s.saved_lcr = port_in(s.lcr_port);
    const uint8_t format = static_cast<uint8_t>(parity_field(parity) << uart::LCR_PARITY_SHIFT |
                                                ((data_bits - 1) & uart::LCR_WORD_MASK));
    port_out(s.lcr_port, format | uart::LCR_DLAB);
    s.saved_dll = port_in(s.dll_port());
    s.saved_dlm = port_in(s.dlm_port());
    const uint16_t divisor = speed_divisor(speed);
    port_out(s.dll_port(), static_cast<uint8_t>(divisor));
    port_out(s.dlm_port(), static_cast<uint8_t>(divisor >> 8));
    s.line_format = format;
    port_out(s.lcr_port, format);
    s.divisor = divisor;
}

// Received-data interrupts on, the handler in the vector, DTR, RTS and OUT2
// up and the line unmasked, with what was there saved for close_port.
void install_handler(SerialState& s) {
    // Only received data may interrupt once OUT2 and the line let the
    // interrupt through: a THRE or status interrupt left enabled would run
    // the handler for nothing.  Then clear what the controller had pending
    // from before (a stale byte in RBR, status bits) while the interrupt
    // cannot reach the handler yet.  The IIR read tells whether the FIFO
    // works: a 16550A shows bits 6-7 both set, a 16550 (whose FIFO is
    // unreliable) only bit 7, and that FIFO is switched off again.
    s.saved_ier = port_in(s.ier_port);
    port_out(s.ier_port, uart::IER_RX_DATA);
    port_in(s.rbr_port);
    const uint8_t fifo = port_in(s.iir_port) & uart::IIR_FIFO_ON;
    s.tx_fifo = fifo;  // and no room yet
    if (fifo == uart::IIR_FIFO_BROKEN) port_out(s.iir_port, 0);
    port_in(s.lsr_port);
    port_in(s.msr_port);

    s.saved_vector = get_vector(static_cast<uint8_t>(s.vector_number));
    set_vector(static_cast<uint8_t>(s.vector_number), receive_entry());

    // A modem line is never in loopback: there DCD follows OUT2 and DTR
    // does not reach the modem.  The loopback bit is not kept in saved_mcr,
    // so close_port leaves it off.
    s.saved_mcr = port_in(s.mcr_port) & ~uart::MCR_LOOP;
    port_out(s.mcr_port, static_cast<uint8_t>((port_in(s.mcr_port) | uart::MCR_DTR | uart::MCR_RTS |
                                               uart::MCR_OUT2) &
                                              ~uart::MCR_LOOP));
    s.line_was_masked = change_imr(s.irq_mask, 0) & s.irq_mask;
    port_out(pic::COMMAND_PORT, pic::NONSPECIFIC_EOI);
    // A byte that landed before the handler was in place (served meanwhile
    // by a handler that does not read RBR) would hold the controller's
    // output high, and an edge-triggered line would never fire again.
    port_in(s.rbr_port);
}

}  // namespace

void open_port(int16_t port, int16_t irq, int16_t data_bits, int16_t parity, int32_t speed,
               int16_t handshake) {
    SerialState& s = serial_state;
    if (port == 0) {
        s.enabled = 0;
        return;
    }
    describe_port(s, port, irq);

    // An 8250-family chip never reads IIR bits 4-5 as set; where no chip
    // answers, the bus reads 0xFF.  Then nothing more is touched.
    const uint8_t iir = port_in(s.iir_port);
    s.configured = (iir & uart::IIR_NEVER_SET) == 0;
    if (!s.configured) return;
    // Each open is a session of its own: its flow control comes from its
    // own handshake, and nothing of an earlier session holds it (a peer's
    // XOFF, our own, a speed to put back that this open did not set).
    s.xon_xoff = handshake != HANDSHAKE_NONE && handshake != HANDSHAKE_RTS_CTS;
    s.rts_cts = handshake != HANDSHAKE_NONE && handshake != HANDSHAKE_XON_XOFF;
    s.tx_paused = 0;
    s.rx_throttled = 0;
    s.saved_speed = speed;
    s.divisor = UNKNOWN_SPEED_DIVISOR;
    s.saved_fifo = iir;
    // A 16550A's FIFO on, both halves emptied of what an earlier program
    // left, with an interrupt as soon as one byte waits: the handler then
    // runs for each byte as without a FIFO, and a byte it is late for
    // waits in the FIFO instead of being overrun (up to 16 character
    // times).  On an 8250 or 16450 offset 2 takes no writes.
    port_out(s.iir_port, FIFO_SETTING);

    if (speed != 0) set_line(s, data_bits, parity, speed);
    install_handler(s);
}

void close_port() {
    const SerialState& s = serial_state;
    if (!s.configured) return;
    // Mask the line before giving the vector back, so that a byte arriving
    // meanwhile cannot reach the vector's previous owner.
    change_imr(0, s.irq_mask);
    // The last bytes must leave before the divisor and line format change
    // under them.  Interrupts are on here (change_imr), so the ticks run.
    const uint16_t start = tick_count_low();
    while (!(port_in(s.lsr_port) & uart::LSR_TX_EMPTY) &&
           static_cast<uint16_t>(tick_count_low() - start) < TEMT_WAIT_TICKS) {
    }
    set_vector(static_cast<uint8_t>(s.vector_number), s.saved_vector);
    port_out(s.ier_port, s.saved_ier);
    port_out(s.mcr_port, s.saved_mcr);
    if (s.saved_speed != 0) {
        port_out(s.lcr_port, uart::LCR_DLAB);
        port_out(s.dll_port(), s.saved_dll);
        port_out(s.dlm_port(), s.saved_dlm);
        port_out(s.lcr_port, s.saved_lcr);
    }
    // The FIFO as found: off, or on again and emptied (so that no stale
    // receive condition holds the line high for the next owner).  Bit 7 of
    // the IIR found is set for a FIFO that was on, and -1 masks nothing.
    port_out(s.iir_port, static_cast<uint8_t>(FIFO_AT_CLOSE & -(s.saved_fifo >> 7)));
    // The line's IMR bit as found: a resident owner of the line gets its
    // interrupts again.
    change_imr(s.irq_mask, s.line_was_masked);
}

void receive_handler() {
    SerialState& s = serial_state;
    port_out(pic::COMMAND_PORT, pic::NONSPECIFIC_EOI);
    // Every byte the controller holds (one, or up to 16 in the FIFO), and
    // none when it holds none: an interrupt left pending from before
    // stores nothing.  LSR's overrun bit, cleared by this read, means the
    // controller lost a byte before we came.  An LSR of all ones is a
    // controller gone from the bus (a card pulled while the port is open):
    // with interrupts off, waiting for it to show no data would hang the
    // machine, and counting its overrun bit would add one per interrupt.
    // No working controller shows all ones (parity, framing, break and
    // overrun errors at once, both transmitter bits and the FIFO error, and
    // only with parity on).  The all-ones test sits behind the overrun
    // bit's, so a byte without an overrun costs no instruction for it.
    for (;;) {
        const uint8_t status = port_in(s.lsr_port);
        if (status & uart::LSR_OVERRUN) {
            if (status == NO_CONTROLLER) break;
            s.rx_overruns = s.rx_overruns + 1;
        }
        if (!(status & uart::LSR_DATA_READY)) break;
        const uint8_t byte = port_in(s.rbr_port);
        // XON (0x11) and XOFF (0x13) differ only in bit 1.
        if (s.xon_xoff && (byte | 2) == XOFF) {
            s.tx_paused = (byte >> 1) & 1;
            continue;
        }
        // One cell always stays free, so a full ring never has its head on
        // its tail and cannot look empty; a byte that finds no room is
        // dropped rather than written over an unread one.
        if (s.rx_count < RX_RING_SIZE - 1) {
            int16_t head = s.rx_head;
            if (head == RX_RING_SIZE) head = 0;
            s.rx_buffer[head] = byte;
            s.rx_head = static_cast<int16_t>(head + 1);
            s.rx_count = s.rx_count + 1;
        } else {
            s.rx_dropped = s.rx_dropped + 1;
        }
    }

    // Above the high-water mark the peer is held: one XOFF, RTS down.
    if (s.rx_count <= RX_HIGH_WATER) return;
    if (s.xon_xoff && !s.rx_throttled) {
        // Interrupts are off: wait for THRE about 1.5 character times at
        // most, as LSR reads of about 1 us each (the ISA bus); a character
        // of 10 bits takes 87 us per divisor step.  When THRE does not
        // come, rx_throttled stays clear and the next byte tries again.
        uint32_t left = static_cast<uint32_t>(s.divisor) << 7;
        for (;;) {
            if (port_in(s.lsr_port) & uart::LSR_THR_EMPTY) {
                port_out(s.thr_port(), XOFF);
                s.rx_throttled = 1;
                break;
            }
            if (left-- == 0) break;
        }
    }
    if (s.rts_cts && (port_in(s.mcr_port) & uart::MCR_RTS)) {
        port_out(s.mcr_port, static_cast<uint8_t>(port_in(s.mcr_port) & ~uart::MCR_RTS));
    }
}

namespace {

// transmit_byte's waits (with `flow`: CTS with RTS/CTS, the peer's XON
// after its XOFF) and all of transmit_control_byte's: THRE, then the byte
// into THR; or, with room counted in the transmit FIFO (TX_ROOM), one place
// of it taken and the byte in at once.  The flow-control tests come again
// after every THRE test that fails: with the FIFO full, THRE may be up to
// 16 characters away, and a hold that begins meanwhile must stop the byte
// (so at most the bytes the FIFO holds start after it).  The receive
// interrupt may write XOFF to THR (with XON/XOFF on); holding it off
// between our THRE test and our write keeps the two from landing in the
// holding register together.  The guard costs less code than deciding
// when it is needed.
int16_t write_when_free(SerialState& s, int16_t byte, bool flow) {
    for (;;) {
        if (!flow || ((!s.rts_cts || (port_in(s.msr_port) & uart::MSR_CTS)) && !s.tx_paused)) {
            interrupts_off();
            bool empty = true;
            if (s.tx_fifo & TX_ROOM_MASK) {
                --s.tx_fifo;
            } else {
                empty = (port_in(s.lsr_port) & uart::LSR_THR_EMPTY) != 0;
            }
            if (empty) port_out(s.thr_port(), static_cast<uint8_t>(byte));
            interrupts_on();
            if (empty) return 1;
        }
        if (wait_gives_up()) return 0;
    }
}

}  // namespace

int16_t transmit_byte(int16_t byte) {
    SerialState& s = serial_state;
    if (!s.enabled) return 1;
    return write_when_free(s, byte, true);
}

int16_t transmit_control_byte(int16_t byte) {
    SerialState& s = serial_state;
    if (!s.enabled) return 1;
    return write_when_free(s, byte, false);
}

int16_t transmit_ready() {
    SerialState& s = serial_state;
    if (!s.enabled) return 1;
    if (s.rts_cts && !(port_in(s.msr_port) & uart::MSR_CTS)) return 0;
    if (s.tx_paused) return 0;
    if (s.tx_fifo & TX_ROOM_MASK) return 1;
    return (line_status() & uart::LSR_THR_EMPTY) != 0;
}

int16_t carrier_absent_raw() { return (port_in(serial_state.msr_port) & uart::MSR_DCD) ? 0 : 1; }

int16_t carrier_absent() {
    if (!serial_state.enabled) return 0;
    return carrier_absent_raw();
}

void set_carrier_watch(int16_t mode) { serial_state.carrier_watch = mode; }

int16_t transmitter_empty() { return (line_status() & uart::LSR_TX_EMPTY) != 0; }
