/*
 * Simulates an 8250-family serial chip at register level, in the machine's nanosecond time.
 * Programs act through read and write, the line peer through send_at, arrive and the modem inputs,
 * and both change one State record. process completes what is due: the byte in the shift register,
 * the receive timeout and queued arrivals. The interrupt request and next due time are cached, so
 * an operation that affects them must end in refresh, which tells the machine when either has
 * changed.
 */
#include "sim/uart_model.h"

#include <algorithm>
#include <limits>

#include "hw/uart8250.h"
#include "sim/machine.h"

namespace sim {

using namespace uart;

Uart::Uart(Machine& machine, uint16_t base, int irq_line)
    : machine_(machine), base_(base), irq_line_(irq_line) {}

uint64_t Uart::now() const { return machine_.now(); }

// Queued bytes, counters and the log of sent bytes go with the old State, and both callbacks are
// dropped, so a peer must hook in after this call.
void Uart::reset(uint16_t divisor, LineInputs inputs, UartKind kind) {
    state_ = State{};
    state_.kind = kind;
    state_.divisor = divisor;
    state_.inputs = inputs;
    on_transmit = nullptr;
    on_control = nullptr;
    update_msr();
    state_.msr &= MSR_LINES;  // no change has been seen yet
    refresh();
}

// write_fcr comes first because it decides whether the unread bytes go to the FIFO or to RBR, and
// switching the FIFO on empties it. MCR is stored directly, so neither the machine nor on_control
// hears of DTR or RTS here.
void Uart::leave(const LeftState& state) {
    if (!present()) return;
    write_fcr(state.fcr);
    state_.lcr = state.lcr;
    if (state.divisor != 0) state_.divisor = state.divisor;
    state_.mcr = state.mcr & MCR_BITS;
    update_msr();
    state_.msr &= MSR_LINES;
    for (char c : state.unread) {
        if (state_.fifo_on) {
            if (state_.rx_fifo.size() < FIFO_DEPTH)
                state_.rx_fifo.push_back(static_cast<uint8_t>(c));
        } else {
            state_.rbr = static_cast<uint8_t>(c);
        }
        state_.lsr_flags |= LSR_DATA_READY;
    }
    // Runs after the divisor and LCR are in place, since the wait is counted in their character
    // times.
    arm_timeout();
    state_.ier = 0;
    write(1, state.ier);  // as the program wrote it: THRE pending at once
    refresh();
}

int Uart::trigger_level(uint8_t fcr) {
    return FIFO_TRIGGER_LEVEL[(fcr & FCR_TRIGGER_MASK) >> FCR_TRIGGER_SHIFT];
}

size_t Uart::unread() const {
    if (state_.fifo_on) return state_.rx_fifo.size();
    return (state_.lsr_flags & LSR_DATA_READY) ? 1 : 0;
}

bool Uart::rx_ready() const {
    if (!state_.fifo_on) return (state_.lsr_flags & LSR_DATA_READY) != 0;
    return state_.rx_fifo.size() >= static_cast<size_t>(state_.fifo_trigger);
}

// Runs on each FIFO landing, FIFO read and FCR write, so the wait counts from the latest of these
// and a pending timeout is withdrawn. A later change of divisor or format does not move the
// deadline.
void Uart::arm_timeout() {
    state_.timeout_pending = false;
    state_.timeout_armed = state_.fifo_on && !state_.rx_fifo.empty();
    if (state_.timeout_armed) state_.timeout_at_ns = now() + 4 * character_time_ns();
}

void Uart::write_fcr(uint8_t value) {
    if (!has_fifo()) return;  // offset 2 takes no writes
    const bool on = (value & FCR_ENABLE) != 0;
    // Switching the FIFO either way empties the receiver; the clear bit counts only together with
    // FCR_ENABLE.
    if (on != state_.fifo_on || (on && (value & FCR_CLEAR_RX))) {
        state_.rx_fifo.clear();
        state_.lsr_flags = static_cast<uint8_t>(state_.lsr_flags & ~LSR_DATA_READY);
    }
    if (on != state_.fifo_on || (on && (value & FCR_CLEAR_TX))) {
        // Only waiting bytes go; the one in the shift register still leaves. If any were waiting,
        // THRE rises here and note_thre records it.
        state_.holding.clear();
        note_thre();
    }
    state_.fifo_on = on;
    if (on) state_.fifo_trigger = trigger_level(value);
    // Must follow the new fifo_on, which arm_timeout reads.
    arm_timeout();
}

// Counts in half bits so that 1.5 stop bits stay a whole number. With 8 data bits, no parity and
// one stop bit, half_bits is 2 + 16 + 2 = 20; at divisor 12 that gives 20 * 12 * 10^9 / 230400 =
// 1041666 ns, rounded down.
uint64_t Uart::character_time_ns() const {
    const unsigned word = state_.lcr & LCR_WORD_MASK;  // data bits - 5
    unsigned half_bits = 2 + 2 * (5 + word);           // start and data bits
    if (state_.lcr & LCR_PARITY_ON) half_bits += 2;
    if (state_.lcr & LCR_STOP2) {
        half_bits += word == 0 ? 3 : 4;  // 1.5 stop bits with 5 data bits
    } else {
        half_bits += 2;
    }
    const uint64_t divisor = state_.divisor == 0 ? 65536 : state_.divisor;
    return half_bits * divisor * 1000000000ull / (2ull * DIVISOR_CLOCK);
}

bool Uart::thre() const { return state_.holding.empty(); }

// thre_seen holds the level at the last look, so the interrupt is set once per rise, not for as
// long as THRE stays on. It is set even with the IER bit off; iir does the masking.
void Uart::note_thre() {
    const bool on = thre();
    if (on && !state_.thre_seen) state_.thre_interrupt = true;
    state_.thre_seen = on;
}

uint8_t Uart::lsr() const {
    uint8_t value = state_.lsr_flags;
    if (thre()) value |= LSR_THR_EMPTY;
    if (state_.holding.empty() && !state_.shifting) value |= LSR_TX_EMPTY;
    return value;
}

// The first matching branch wins, so a lower condition stays hidden until those above it are
// cleared or masked. A timeout shows only below the trigger level, as rx_ready is tested first.
uint8_t Uart::iir() const {
    const uint8_t fifo_bits =
        !state_.fifo_on ? 0 : (state_.kind == UartKind::Uart16550 ? IIR_FIFO_BROKEN : IIR_FIFO_ON);
    uint8_t id = IIR_NONE;
    if ((state_.ier & IER_LINE) && (state_.lsr_flags & LSR_ERRORS)) {
        id = IIR_LINE;
    } else if ((state_.ier & IER_RX_DATA) && rx_ready()) {
        id = IIR_RX_DATA;
    } else if ((state_.ier & IER_RX_DATA) && state_.timeout_pending && !state_.rx_fifo.empty()) {
        id = IIR_TIMEOUT;
    } else if ((state_.ier & IER_THR_EMPTY) && state_.thre_interrupt) {
        id = IIR_THR_EMPTY;
    } else if ((state_.ier & IER_MODEM) && (state_.msr & MSR_DELTAS)) {
        id = IIR_MODEM;
    }
    return static_cast<uint8_t>(id | fifo_bits);
}

bool Uart::interrupt_output() const { return present() && !(iir() & IIR_NONE); }

bool Uart::compute_irq_request() const {
    // With IER 0 no condition can raise the output: iir() is not needed.
    return state_.ier != 0 && (state_.mcr & MCR_OUT2) && !(state_.mcr & MCR_LOOP) &&
           interrupt_output();
}

// Stores the new pair before calling the machine, so a query made from inside uart_changed gets
// the current values.
void Uart::refresh() {
    const Derived now{compute_irq_request(), compute_next_event_ns()};
    if (now.irq_request == derived_.irq_request && now.next_event_ns == derived_.next_event_ns)
        return;
    derived_ = now;
    machine_.uart_changed();
}

bool Uart::dtr_out() const { return (state_.mcr & MCR_DTR) && !(state_.mcr & MCR_LOOP); }
bool Uart::rts_out() const { return (state_.mcr & MCR_RTS) && !(state_.mcr & MCR_LOOP); }

uint8_t Uart::read(uint16_t offset) {
    const uint8_t value = read_register(offset);
    refresh();
    return value;
}

void Uart::write(uint16_t offset, uint8_t value) {
    write_register(offset, value);
    refresh();
}

uint8_t Uart::read_register(uint16_t offset) {
    if (!present()) return FLOATING_BUS;
    const bool dlab = (state_.lcr & LCR_DLAB) != 0;
    switch (offset & 7) {
        case 0:
            if (dlab) return static_cast<uint8_t>(state_.divisor & 0xFF);
            // Reading an empty FIFO returns the last byte again from rbr. Data ready falls only
            // when the FIFO runs empty, and the read restarts the timeout for what remains.
            if (state_.fifo_on) {
                if (!state_.rx_fifo.empty()) {
                    state_.rbr = state_.rx_fifo.front();
                    state_.rx_fifo.pop_front();
                }
                if (state_.rx_fifo.empty())
                    state_.lsr_flags = static_cast<uint8_t>(state_.lsr_flags & ~LSR_DATA_READY);
                arm_timeout();
                return state_.rbr;
            }
            state_.lsr_flags = static_cast<uint8_t>(state_.lsr_flags & ~LSR_DATA_READY);
            return state_.rbr;
        case 1:
            if (dlab) return static_cast<uint8_t>(state_.divisor >> 8);
            return state_.ier;
        case 2: {
            const uint8_t value = iir();
            // If received data outranks the THRE interrupt, this read shows the data cause and
            // THRE stays pending for a later read.
            if ((value & IIR_ID_MASK) == IIR_THR_EMPTY) state_.thre_interrupt = false;
            return value;
        }
        case 3: return state_.lcr;
        case 4: return state_.mcr;
        case 5: {
            const uint8_t value = lsr();
            // The value is taken first, so the reader still sees the error bits cleared here. Data
            // ready is kept, as the byte is still unread.
            state_.lsr_flags &= LSR_DATA_READY;
            return value;
        }
        case 6: {
            const uint8_t value = state_.msr;
            state_.msr &= MSR_LINES;
            return value;
        }
        default: return state_.kind == UartKind::Uart8250 ? FLOATING_BUS : state_.scr;
    }
}

void Uart::write_register(uint16_t offset, uint8_t value) {
    if (!present()) return;
    const bool dlab = (state_.lcr & LCR_DLAB) != 0;
    switch (offset & 7) {
        case 0:
            if (dlab) {
                const uint16_t divisor = static_cast<uint16_t>((state_.divisor & 0xFF00) | value);
                if (divisor != state_.divisor) note_line_change();
                state_.divisor = divisor;
                return;
            }
            state_.thre_interrupt = false;
            // Writing A then B to an idle transmitter puts A on the line at once and B in the
            // queue; with the FIFO off, a third write before A ends replaces B.
            if (!state_.shifting) {
                state_.shifting = true;
                state_.shift_byte = value;
                state_.shift_end_ns = now() + character_time_ns();
            } else {
                if (state_.holding.size() >= (state_.fifo_on ? size_t{FIFO_DEPTH} : size_t{1})) {
                    ++state_.thr_overwrites;
                    state_.holding.pop_back();
                }
                state_.holding.push_back(value);
            }
            // The write empties THRE for a moment even when the byte moves
            // on at once, so a THRE that is on again is a new rising edge.
            state_.thre_seen = false;
            note_thre();
            return;
        case 1:
            if (dlab) {
                const uint16_t divisor =
                    static_cast<uint16_t>((state_.divisor & 0x00FF) | (value << 8));
                if (divisor != state_.divisor) note_line_change();
                state_.divisor = divisor;
                return;
            }
            // The bit must go from off to on: writing the same IER value again raises nothing.
            if ((value & IER_THR_EMPTY) && !(state_.ier & IER_THR_EMPTY) && thre()) {
                state_.thre_interrupt = true;
            }
            state_.ier = value & IER_BITS;
            return;
        case 3:
            // DLAB only selects what offsets 0 and 1 reach, so toggling it garbles no byte.
            if ((value ^ state_.lcr) & ~LCR_DLAB) note_line_change();
            state_.lcr = value;
            return;
        case 4: {
            // The old outputs must be read before MCR changes. Entering loopback with DTR on looks
            // to the line like DTR dropping.
            const bool old_dtr = dtr_out();
            const bool old_rts = rts_out();
            state_.mcr = value & MCR_BITS;
            update_msr();
            control_changed(old_dtr, old_rts);
            return;
        }
        case 2: write_fcr(value); return;
        case 7:
            if (state_.kind != UartKind::Uart8250) state_.scr = value;
            return;
        default: return;  // LSR and MSR take no writes
    }
}

void Uart::note_line_change() {
    state_.tx_garbled += static_cast<unsigned>(state_.holding.size()) + (state_.shifting ? 1u : 0u);
}

void Uart::control_changed(bool old_dtr, bool old_rts) {
    const bool dtr = dtr_out();
    const bool rts = rts_out();
    if (dtr == old_dtr && rts == old_rts) return;
    machine_.control_changed(*this, dtr, rts);
    if (on_control) on_control(dtr, rts);
}

// Deltas already set carry over, so a line that changes and changes back still leaves its mark.
// For RI only the fall sets a bit; a ring starting changes just MSR_RI.
void Uart::update_msr() {
    LineInputs in = state_.inputs;
    if (state_.mcr & MCR_LOOP) {
        in.cts = (state_.mcr & MCR_RTS) != 0;
        in.dsr = (state_.mcr & MCR_DTR) != 0;
        in.ri = (state_.mcr & MCR_OUT1) != 0;
        in.dcd = (state_.mcr & MCR_OUT2) != 0;
    }
    const uint8_t old = state_.msr;
    uint8_t status = 0;
    if (in.cts) status |= MSR_CTS;
    if (in.dsr) status |= MSR_DSR;
    if (in.ri) status |= MSR_RI;
    if (in.dcd) status |= MSR_DCD;
    uint8_t deltas = old & MSR_DELTAS;
    if ((old ^ status) & MSR_CTS) deltas |= MSR_DELTA_CTS;
    if ((old ^ status) & MSR_DSR) deltas |= MSR_DELTA_DSR;
    if ((old & MSR_RI) && !(status & MSR_RI)) deltas |= MSR_TRAILING_RI;
    if ((old ^ status) & MSR_DCD) deltas |= MSR_DELTA_DCD;
    state_.msr = static_cast<uint8_t>(status | deltas);
}

void Uart::set_inputs(LineInputs inputs) {
    state_.inputs = inputs;
    update_msr();
    refresh();
}

void Uart::set_dcd(bool on) {
    LineInputs in = state_.inputs;
    in.dcd = on;
    set_inputs(in);
}

void Uart::set_cts(bool on) {
    LineInputs in = state_.inputs;
    in.cts = on;
    set_inputs(in);
}

void Uart::set_dsr(bool on) {
    LineInputs in = state_.inputs;
    in.dsr = on;
    set_inputs(in);
}

void Uart::set_ri(bool on) {
    LineInputs in = state_.inputs;
    in.ri = on;
    set_inputs(in);
}

uint64_t Uart::receive_idle_at() const {
    return state_.incoming.empty() ? now() : state_.incoming.back().time_ns;
}

// The start is the latest of earliest_ns, now and the landing of the last queued byte. That keeps
// the queue sorted by time, so process and compute_next_event_ns need to look only at its front.
void Uart::send_at(uint64_t earliest_ns, uint8_t byte, uint64_t character_ns) {
    uint64_t start = earliest_ns > now() ? earliest_ns : now();
    if (!state_.incoming.empty() && state_.incoming.back().time_ns > start)
        start = state_.incoming.back().time_ns;
    const uint64_t own = character_time_ns();
    if (character_ns == 0) character_ns = own;
    const uint64_t apart = character_ns > own ? character_ns - own : own - character_ns;
    // Garbling is settled here, at the speed in force now. With an own time of 1041666 ns the
    // margin is 32552 ns, so a sender at 520833 ns per character is marked.
    state_.incoming.push_back(Incoming{start + character_ns, byte, apart > own / 32});
    refresh();
}

void Uart::send(uint8_t byte) { send_at(now(), byte); }

void Uart::send(const std::string& bytes) {
    for (char c : bytes) send(static_cast<uint8_t>(c));
}

void Uart::arrive(uint8_t byte) {
    if (!(state_.mcr & MCR_LOOP)) land(byte);  // loopback cuts the line off
    refresh();
}

// Leaves refresh to its callers, although it changes interrupt conditions.
void Uart::land(uint8_t byte, bool garbled) {
    if (!present()) return;
    // For example 0x41 inverts to 0xBE, shifts to 0x17C, becomes 0x17D and is cut to 0x7D.
    if (garbled) {
        // Bits sampled at the wrong places: some other value, and no stop
        // bit where it belongs.
        byte = static_cast<uint8_t>((byte ^ 0xFFu) << 1 | 1u);
        state_.lsr_flags |= LSR_FRAMING_ERROR;
    }
    bool overrun;
    if (state_.fifo_on) {
        overrun = state_.rx_fifo.size() >= FIFO_DEPTH;  // the new byte is lost
        if (!overrun) state_.rx_fifo.push_back(byte);
        arm_timeout();
    } else {
        overrun = (state_.lsr_flags & LSR_DATA_READY) != 0;
        state_.rbr = byte;
    }
    if (overrun) state_.lsr_flags |= LSR_OVERRUN;
    state_.lsr_flags |= LSR_DATA_READY;
    machine_.byte_landed(*this, byte, overrun);
}

// The maximum value means nothing is due. A held transmitter counts with the later of its end and
// the hold, so the machine is not woken for a byte that cannot finish yet.
uint64_t Uart::compute_next_event_ns() const {
    uint64_t next = std::numeric_limits<uint64_t>::max();
    if (state_.shifting) next = std::max(state_.shift_end_ns, state_.tx_hold_until_ns);
    if (!state_.incoming.empty() && state_.incoming.front().time_ns < next)
        next = state_.incoming.front().time_ns;
    if (state_.timeout_armed && state_.timeout_at_ns < next) next = state_.timeout_at_ns;
    return next;
}

// One call finishes at most one byte of the shift register; a following byte waits for the event
// time that refresh publishes.
void Uart::process(uint64_t now_ns) {
    if (state_.shifting && state_.shift_end_ns <= now_ns && state_.tx_hold_until_ns <= now_ns) {
        if (state_.shift_end_ns < state_.tx_hold_until_ns)
            state_.shift_end_ns = state_.tx_hold_until_ns;
        const LineByte done{state_.shift_end_ns, state_.shift_byte};
        if (!state_.holding.empty()) {
            state_.shift_byte = state_.holding.front();
            state_.holding.pop_front();
            // Added to the previous end, not to now_ns, so back-to-back bytes stay one character
            // apart even if process runs late.
            state_.shift_end_ns += character_time_ns();
        } else {
            state_.shifting = false;
        }
        note_thre();
        if (state_.mcr & MCR_LOOP) {
            land(done.byte);  // loopback: straight into the own receiver
        } else {
            state_.sent.push_back(done);
            machine_.byte_sent(*this, done);
            if (on_transmit) on_transmit(done);
        }
    }
    // Comes before the arrivals: a byte landing at the same moment restarts the wait and withdraws
    // this timeout.
    if (state_.timeout_armed && state_.timeout_at_ns <= now_ns) {
        state_.timeout_armed = false;
        state_.timeout_pending = !state_.rx_fifo.empty();
    }
    while (!state_.incoming.empty() && state_.incoming.front().time_ns <= now_ns) {
        const Incoming in = state_.incoming.front();
        state_.incoming.pop_front();
        if (!(state_.mcr & MCR_LOOP)) land(in.byte, in.garbled);  // loopback cuts the line off
    }
    refresh();
}

}  // namespace sim
