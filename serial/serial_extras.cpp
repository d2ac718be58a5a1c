// Serial port layer: reading and flushing the ring, sending texts, DTR and
// RTS control and the identification text.
#include "hw/platform.h"
#include "hw/uart8250.h"
#include "serial/serial.h"

namespace {

const char IDENTIFICATION[] = "KAVREL serial port layer 1.0";

// Changes `bit` of the saved MCR (so close_port keeps the choice) and of the
// live MCR, where OUT2 is set as well so received-data interrupts keep
// reaching the handler.
void set_modem_line(uint8_t bit, int16_t on) {
    SerialState& s = serial_state;
    // Before any port was configured there is no register to touch.
    if (!s.configured) return;
    s.saved_mcr = static_cast<uint8_t>(on ? (s.saved_mcr | bit) : (s.saved_mcr & ~bit));
    // The receive interrupt may drop RTS in MCR; hold it off so its change
    // is not lost between our read and our write.
    interrupts_off();
    uint8_t mcr = port_in(s.mcr_port);
    mcr = on ? static_cast<uint8_t>(mcr | bit) : static_cast<uint8_t>(mcr & ~bit);
    port_out(s.mcr_port, static_cast<uint8_t>(mcr | uart::MCR_OUT2));
    interrupts_on();
}

// Lets a held peer send again once fewer than RX_LOW_WATER bytes are
// counted: XON once when we sent XOFF, and RTS up when it is down with
// RTS/CTS on.  Each test reads the count afresh.  The XON goes to THR as
// soon as it is empty, whatever holds our own sending (the peer's XOFF, its
// CTS): a peer we hold may be holding us until it can read, and waiting for
// it would hold both ends for good.  rx_throttled is cleared only once the
// XON has gone; until then the handler sends no XOFF (it sends one only
// while the flag is clear), and an XON given up on a lost carrier is tried
// again by the next read.
void release_peer() {
    SerialState& s = serial_state;
    if (s.rx_throttled && s.rx_count < RX_LOW_WATER && transmit_control_byte(XON)) {
        s.rx_throttled = 0;
    }
    if (s.rts_cts && s.rx_count < RX_LOW_WATER && !(port_in(s.mcr_port) & uart::MCR_RTS)) {
        port_out(s.mcr_port, static_cast<uint8_t>(port_in(s.mcr_port) | uart::MCR_RTS));
    }
}

}  // namespace

int16_t data_waiting() {
    const SerialState& s = serial_state;
    // The carrier can only be tested once a port's registers are known.
    if (s.configured && carrier_absent_raw() && s.carrier_watch == CARRIER_WATCH_EVENT) {
        carrier_lost_event();
        return 0;
    }
    return s.rx_tail != s.rx_head ? 1 : 0;
}

int16_t read_byte() {
    SerialState& s = serial_state;
    if (s.rx_tail == s.rx_head) return 0;
    if (s.rx_tail == RX_RING_SIZE) s.rx_tail = 0;
    decrement_word(&s.rx_count);
    release_peer();
    const uint8_t byte = s.rx_buffer[s.rx_tail];
    s.rx_tail = s.rx_tail + 1;
    return byte;
}

void flush_receive() {
    SerialState& s = serial_state;
    // Held off so a byte arriving during the reset cannot leave rx_count
    // apart from the bytes in the ring.
    interrupts_off();
    s.rx_tail = 0;
    s.rx_head = 0;
    s.rx_count = 0;
    interrupts_on();
    // The ring is empty: nothing keeps a held peer held.
    release_peer();
}

uint16_t transmit_text(const CountedText& text) {
    if (!serial_state.enabled) return 0;
    // A byte not sent ends the text: the line carries a prefix of it, and
    // the count says how long.  The count is unsigned, all 16 bits of it.
    const bool watched = serial_state.carrier_watch == CARRIER_WATCH_EVENT;
    uint16_t sent = 0;
    bool lost = false;
    while (sent != text.count) {
        if (!transmit_byte(static_cast<uint8_t>(text.bytes[sent]))) {
            lost = true;
            break;
        }
        ++sent;
        if (watched && carrier_absent_raw()) {
            lost = true;
            break;
        }
    }
    if (lost && watched) carrier_lost_event();
    return sent;
}

void set_dtr(int16_t on) { set_modem_line(uart::MCR_DTR, on); }

void set_rts(int16_t on) { set_modem_line(uart::MCR_RTS, on); }

const char* identification_text() { return IDENTIFICATION; }

int16_t cts_on() { return (port_in(serial_state.msr_port) & uart::MSR_CTS) != 0; }
