// Model of an 8250-family serial controller and the serial line behind it.
//
// Kinds (UartKind): an 8250 without scratch register (SCR reads 0xFF), a
// 16450, a 16550A, a 16550 (the first 16550, whose FIFO cannot be trusted:
// modelled as the 16550A's, but with the FIFO on IIR shows bit 7 alone), or
// no controller at all (every read gives 0xFF, writes go nowhere, no
// interrupt).  Registers: RBR/THR, IER, IIR, LCR, MCR, LSR,
// MSR, SCR, and the divisor latch DLL/DLM behind DLAB; the 16550A also has
// the write-only FCR at offset 2.  Timing follows the programmed
// divisor and line format: one character takes (start + data + parity +
// stop) bits of divisor / 115200 s each; a divisor of 0 counts as 65536.
//
// Transmitter: a THR write moves the byte into the shift register when that
// is idle; otherwise it waits in THR (a further write replaces it).  THRE
// comes back as soon as the byte has moved on into the shift register, as on
// the chip: a byte written to an idle transmitter leaves THR free at once,
// and a second one waits there while the first is on the line.  TEMT is on
// when both are empty.  The byte reaches the line peer when its last stop bit
// has been sent.
//
// Receiver: a byte from the line lands in RBR at the end of its character
// time and sets data ready; if the previous byte is still unread, that one
// is lost (the new byte takes its place) and LSR reports an overrun.  Reading RBR clears data
// ready; reading LSR clears the error bits; reading MSR clears the delta bits.
//
// Interrupts, by priority: line status (IER 0x04: overrun), received data
// (0x01; with the FIFO: at its trigger level, or the character timeout),
// THR empty (0x02: set when THRE comes on, or when the bit is
// enabled while THRE is on; cleared by a THR write or by reading IIR while
// it is the one shown), modem status (0x08: a delta bit set).  The chip's
// interrupt output reaches the PC's line only while MCR OUT2 is set and
// loopback is off (the PC gates the line with OUT2).
//
// 16550A FIFO (FCR bit 0; 16550 alike): 16 bytes each way.  Enabling or disabling it
// empties both FIFOs; FCR bits 1 and 2 (with bit 0) empty one; bits 6-7
// set the receive trigger level (1, 4, 8, 14 bytes).  While it is on, IIR
// bits 6-7 read 11, the received-data interrupt holds while at least the
// trigger level waits, and a character timeout (IIR 0x0C) comes when bytes
// below the trigger level have waited four character times with no byte
// landing or read.  A byte landing in a full FIFO is lost, the 16 before it
// stay, and LSR reports an overrun.
//
// A byte still in THR or the shift register when DLL, DLM or LCR is written
// with a new value counts as garbled (tx_garbled).
//
// Loopback (MCR 0x10): the transmitter feeds the receiver, the modem outputs
// feed the modem inputs (RTS->CTS, DTR->DSR, OUT1->RI, OUT2->DCD), the line
// sees DTR, RTS off and no data, and bytes from the line are lost.
#pragma once
#include <stdint.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace sim {

class Machine;

enum class UartKind { Uart8250, Uart16450, Uart16550A, Uart16550, Absent };

// The state an earlier program left in a controller: its IER and MCR, the
// 16550A's FCR (FIFO on with its trigger level), bytes left unread in RBR
// or the receive FIFO, its LCR and divisor latch.
struct LeftState {
    uint8_t ier = 0;
    uint8_t mcr = 0;
    uint8_t fcr = 0;
    std::string unread;
    uint8_t lcr = 0;
    uint16_t divisor = 0;  // 0: the divisor latch of power-on
};

// A byte on the line with the time its last bit was on the wire.
struct LineByte {
    uint64_t time_ns;
    uint8_t byte;
};

// The modem-side signals the controller reads in MSR.
struct LineInputs {
    bool cts = false;
    bool dsr = false;
    bool ri = false;
    bool dcd = false;
};

class Uart {
public:
    Uart(Machine& machine, uint16_t base, int irq_line);

    // Power-on state.  `divisor` is the divisor latch found at power-on.
    void reset(uint16_t divisor, LineInputs inputs, UartKind kind = UartKind::Uart16450);
    // Puts the registers in the state an earlier program left (after reset).
    void leave(const LeftState& state);

    UartKind kind() const { return state_.kind; }
    bool present() const { return state_.kind != UartKind::Absent; }
    bool has_fifo() const {
        return state_.kind == UartKind::Uart16550A || state_.kind == UartKind::Uart16550;
    }
    bool fifo_on() const { return state_.fifo_on; }
    int fifo_trigger() const { return state_.fifo_trigger; }
    // Bytes waiting in the receiver (RBR or the receive FIFO).
    size_t unread() const;
    // The receive trigger level of an FCR value.
    static int trigger_level(uint8_t fcr);

    uint16_t base() const { return base_; }
    int irq_line() const { return irq_line_; }

    // Register access by offset 0-7, with the chip's side effects.
    uint8_t read(uint16_t offset);
    void write(uint16_t offset, uint8_t value);

    // --- Line peer side -----------------------------------------------------
    // Bytes the controller has sent, with the times they left.
    const std::vector<LineByte>& sent() const { return state_.sent; }
    // Called for each byte as it leaves the line (after `sent` has it).
    std::function<void(const LineByte&)> on_transmit;
    // Called when DTR or RTS as seen on the line changes.
    std::function<void(bool dtr, bool rts)> on_control;

    // Sends bytes into the receiver at the line rate: each one starts when
    // the previous has finished (and not before `earliest_ns`), and lands in
    // RBR one character time later, at the speed programmed at the time of
    // the call.  A sender with a clock of its own gives its character time
    // (`character_ns`); when that differs from the controller's by more
    // than 1/32 (the controller samples the bits at the wrong places), the
    // byte lands garbled, with a framing error.
    void send(uint8_t byte);
    void send(const std::string& bytes);
    void send_at(uint64_t earliest_ns, uint8_t byte, uint64_t character_ns = 0);
    // A byte whose stop bit ends now lands at once (the machine's
    // point-driven arrivals).
    void arrive(uint8_t byte);
    // Bytes sent into the receiver that have not landed yet.
    size_t in_flight() const { return state_.incoming.size(); }
    // When the last byte sent in will have landed (now, if none is on the way).
    uint64_t receive_idle_at() const;

    // Modem-side signals, from now on.
    void set_inputs(LineInputs inputs);
    LineInputs inputs() const { return state_.inputs; }
    void set_dcd(bool on);
    void set_cts(bool on);
    void set_dsr(bool on);
    void set_ri(bool on);

    // DTR and RTS as the line sees them (off in loopback).
    bool dtr_out() const;
    bool rts_out() const;

    // --- State, read without side effects (for tests) -----------------------
    uint8_t ier() const { return state_.ier; }
    uint8_t lcr() const { return state_.lcr; }
    uint8_t mcr() const { return state_.mcr; }
    uint8_t lsr() const;
    uint8_t msr() const { return state_.msr; }
    uint8_t iir() const;
    uint8_t scr() const { return state_.scr; }
    uint16_t divisor() const { return state_.divisor; }
    uint8_t rbr() const { return state_.rbr; }
    // The chip's interrupt output, and that output as the PC's line sees it.
    bool interrupt_output() const;
    bool irq_request() const { return derived_.irq_request; }
    // Time one character takes with the present divisor and line format.
    uint64_t character_time_ns() const;
    // Bytes written to THR while it was full (the waiting byte was replaced).
    unsigned thr_overwrites() const { return state_.thr_overwrites; }
    // Bytes on their way out (in THR or the shift register) when the divisor
    // or the line format changed: the line carried them garbled.
    unsigned tx_garbled() const { return state_.tx_garbled; }
    // The transmitter stops until `time_ns` (a stuck chip): the byte in the
    // shift register does not finish before then.
    void hold_transmitter_until(uint64_t time_ns) {
        state_.tx_hold_until_ns = time_ns;
        refresh();
    }

    // --- Machine side ---------------------------------------------------------
    // The earliest time at which the model has something to do, or UINT64_MAX.
    uint64_t next_event_ns() const { return derived_.next_event_ns; }
    // Does what falls due at `now_ns`.
    void process(uint64_t now_ns);

private:
    bool thre() const;
    void note_thre();  // sets the THRE interrupt on THRE's rising edge
    void write_fcr(uint8_t value);
    void note_line_change();  // counts the bytes a divisor or format change garbles
    void arm_timeout();       // restarts the character timeout
    bool rx_ready() const;    // the received-data interrupt condition
    void land(uint8_t byte, bool garbled = false);  // a complete byte in the receiver
    void update_msr();                              // recomputes MSR from the effective inputs
    void control_changed(bool old_dtr, bool old_rts);
    uint64_t now() const;
    uint8_t read_register(uint16_t offset);
    void write_register(uint16_t offset, uint8_t value);
    // The machine asks for these before and after nearly every platform
    // call, and they change only when the state does: each operation that
    // changes the state ends by working them out again.
    void refresh();
    bool compute_irq_request() const;
    uint64_t compute_next_event_ns() const;

    Machine& machine_;
    uint16_t base_;
    int irq_line_;

    // A byte on its way in from the line.
    struct Incoming {
        uint64_t time_ns;  // when the byte lands
        uint8_t byte;
        bool garbled;  // sent at another speed
    };
    // Everything a power-on resets, as one record.
    struct State {
        UartKind kind = UartKind::Uart16450;

        uint8_t rbr = 0;
        uint8_t ier = 0;
        uint8_t lcr = 0;
        uint8_t mcr = 0;
        uint8_t lsr_flags = 0;  // data ready and error bits; THRE/TEMT computed
        uint8_t msr = 0;
        uint8_t scr = 0;
        uint16_t divisor = 0;

        bool fifo_on = false;
        int fifo_trigger = 1;
        std::deque<uint8_t> rx_fifo;  // FIFO on: the bytes waiting
        std::deque<uint8_t> holding;  // THR, or the transmit FIFO
        bool timeout_armed = false;
        bool timeout_pending = false;
        uint64_t timeout_at_ns = 0;
        bool shifting = false;
        uint8_t shift_byte = 0;
        uint64_t shift_end_ns = 0;
        bool thre_seen = true;
        bool thre_interrupt = false;
        unsigned thr_overwrites = 0;
        unsigned tx_garbled = 0;
        uint64_t tx_hold_until_ns = 0;

        LineInputs inputs;
        std::deque<Incoming> incoming;
        std::vector<LineByte> sent;
    };
    State state_;
    struct Derived {
        bool irq_request = false;
        uint64_t next_event_ns = UINT64_MAX;
    };
    Derived derived_;
};

}  // namespace sim
