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

void Uart::reset(uint16_t divisor, ThreMode thre_mode, LineInputs inputs, UartKind kind) {
    kind_ = kind;
    fifo_on_ = false;
    fifo_trigger_ = 1;
    rx_fifo_.clear();
    timeout_armed_ = false;
    timeout_pending_ = false;
    timeout_at_ns_ = 0;
    thre_mode_ = thre_mode;
    rbr_ = 0;
    ier_ = 0;
    lcr_ = 0;
    mcr_ = 0;
    lsr_flags_ = 0;
    msr_ = 0;
    scr_ = 0;
    divisor_ = divisor;
    holding_.clear();
    shifting_ = false;
    shift_byte_ = 0;
    shift_end_ns_ = 0;
    thre_seen_ = true;
    thre_interrupt_ = false;
    thr_overwrites_ = 0;
    tx_garbled_ = 0;
    tx_hold_until_ns_ = 0;
    inputs_ = inputs;
    incoming_.clear();
    sent_.clear();
    on_transmit = nullptr;
    on_control = nullptr;
    update_msr();
    msr_ &= MSR_LINES;  // no change has been seen yet
}

void Uart::leave(const LeftState& state) {
    if (!present()) return;
    write_fcr(state.fcr);
    mcr_ = state.mcr & MCR_BITS;
    update_msr();
    msr_ &= MSR_LINES;
    for (char c : state.unread) {
        if (fifo_on_) {
            if (rx_fifo_.size() < FIFO_DEPTH) rx_fifo_.push_back(static_cast<uint8_t>(c));
        } else {
            rbr_ = static_cast<uint8_t>(c);
        }
        lsr_flags_ |= LSR_DATA_READY;
    }
    arm_timeout();
    ier_ = 0;
    write(1, state.ier);  // as the program wrote it: THRE pending at once
}

int Uart::trigger_level(uint8_t fcr) {
    return FIFO_TRIGGER_LEVEL[(fcr & FCR_TRIGGER_MASK) >> FCR_TRIGGER_SHIFT];
}

size_t Uart::unread() const {
    if (fifo_on_) return rx_fifo_.size();
    return (lsr_flags_ & LSR_DATA_READY) ? 1 : 0;
}

bool Uart::rx_ready() const {
    if (!fifo_on_) return (lsr_flags_ & LSR_DATA_READY) != 0;
    return rx_fifo_.size() >= static_cast<size_t>(fifo_trigger_);
}

void Uart::arm_timeout() {
    timeout_pending_ = false;
    timeout_armed_ = fifo_on_ && !rx_fifo_.empty();
    if (timeout_armed_) timeout_at_ns_ = now() + 4 * character_time_ns();
}

void Uart::write_fcr(uint8_t value) {
    if (!has_fifo()) return;  // offset 2 takes no writes
    const bool on = (value & FCR_ENABLE) != 0;
    if (on != fifo_on_ || (on && (value & FCR_CLEAR_RX))) {
        rx_fifo_.clear();
        lsr_flags_ = static_cast<uint8_t>(lsr_flags_ & ~LSR_DATA_READY);
    }
    if (on != fifo_on_ || (on && (value & FCR_CLEAR_TX))) {
        holding_.clear();
        note_thre();
    }
    fifo_on_ = on;
    if (on) fifo_trigger_ = trigger_level(value);
    arm_timeout();
}

uint64_t Uart::character_time_ns() const {
    const unsigned word = lcr_ & LCR_WORD_MASK;  // data bits - 5
    unsigned half_bits = 2 + 2 * (5 + word);     // start and data bits
    if (lcr_ & LCR_PARITY_ON) half_bits += 2;
    if (lcr_ & LCR_STOP2) {
        half_bits += word == 0 ? 3 : 4;  // 1.5 stop bits with 5 data bits
    } else {
        half_bits += 2;
    }
    const uint64_t divisor = divisor_ == 0 ? 65536 : divisor_;
    return half_bits * divisor * 1000000000ull / (2ull * DIVISOR_CLOCK);
}

bool Uart::thre() const {
    if (!holding_.empty()) return false;
    return thre_mode_ == ThreMode::AtShift || !shifting_;
}

void Uart::note_thre() {
    const bool on = thre();
    if (on && !thre_seen_) thre_interrupt_ = true;
    thre_seen_ = on;
}

uint8_t Uart::lsr() const {
    uint8_t value = lsr_flags_;
    if (thre()) value |= LSR_THR_EMPTY;
    if (holding_.empty() && !shifting_) value |= LSR_TX_EMPTY;
    return value;
}

uint8_t Uart::iir() const {
    const uint8_t fifo_bits =
        !fifo_on_ ? 0 : (kind_ == UartKind::Uart16550 ? IIR_FIFO_BROKEN : IIR_FIFO_ON);
    uint8_t id = IIR_NONE;
    if ((ier_ & IER_LINE) && (lsr_flags_ & LSR_ERRORS)) {
        id = IIR_LINE;
    } else if ((ier_ & IER_RX_DATA) && rx_ready()) {
        id = IIR_RX_DATA;
    } else if ((ier_ & IER_RX_DATA) && timeout_pending_ && !rx_fifo_.empty()) {
        id = IIR_TIMEOUT;
    } else if ((ier_ & IER_THR_EMPTY) && thre_interrupt_) {
        id = IIR_THR_EMPTY;
    } else if ((ier_ & IER_MODEM) && (msr_ & MSR_DELTAS)) {
        id = IIR_MODEM;
    }
    return static_cast<uint8_t>(id | fifo_bits);
}

bool Uart::interrupt_output() const { return present() && !(iir() & IIR_NONE); }

bool Uart::irq_request() const {
    return interrupt_output() && (mcr_ & MCR_OUT2) && !(mcr_ & MCR_LOOP);
}

bool Uart::dtr_out() const { return (mcr_ & MCR_DTR) && !(mcr_ & MCR_LOOP); }
bool Uart::rts_out() const { return (mcr_ & MCR_RTS) && !(mcr_ & MCR_LOOP); }

uint8_t Uart::read(uint16_t offset) {
    if (!present()) return FLOATING_BUS;
    const bool dlab = (lcr_ & LCR_DLAB) != 0;
    switch (offset & 7) {
        case 0:
            if (dlab) return static_cast<uint8_t>(divisor_ & 0xFF);
            if (fifo_on_) {
                if (!rx_fifo_.empty()) {
                    rbr_ = rx_fifo_.front();
                    rx_fifo_.pop_front();
                }
                if (rx_fifo_.empty())
                    lsr_flags_ = static_cast<uint8_t>(lsr_flags_ & ~LSR_DATA_READY);
                arm_timeout();
                return rbr_;
            }
            lsr_flags_ = static_cast<uint8_t>(lsr_flags_ & ~LSR_DATA_READY);
            return rbr_;
        case 1:
            if (dlab) return static_cast<uint8_t>(divisor_ >> 8);
            return ier_;
        case 2: {
            const uint8_t value = iir();
            if ((value & IIR_ID_MASK) == IIR_THR_EMPTY) thre_interrupt_ = false;
            return value;
        }
        case 3: return lcr_;
        case 4: return mcr_;
        case 5: {
            const uint8_t value = lsr();
            lsr_flags_ &= LSR_DATA_READY;
            return value;
        }
        case 6: {
            const uint8_t value = msr_;
            msr_ &= MSR_LINES;
            return value;
        }
        default: return kind_ == UartKind::Uart8250 ? FLOATING_BUS : scr_;
    }
}

void Uart::write(uint16_t offset, uint8_t value) {
    if (!present()) return;
    const bool dlab = (lcr_ & LCR_DLAB) != 0;
    switch (offset & 7) {
        case 0:
            if (dlab) {
                const uint16_t divisor = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
                if (divisor != divisor_) note_line_change();
                divisor_ = divisor;
                return;
            }
            thre_interrupt_ = false;
            if (!shifting_) {
                shifting_ = true;
                shift_byte_ = value;
                shift_end_ns_ = now() + character_time_ns();
            } else {
                if (holding_.size() >= (fifo_on_ ? size_t{FIFO_DEPTH} : size_t{1})) {
                    ++thr_overwrites_;
                    holding_.pop_back();
                }
                holding_.push_back(value);
            }
            // The write empties THRE for a moment even when the byte moves
            // on at once, so a THRE that is on again is a new rising edge.
            thre_seen_ = false;
            note_thre();
            return;
        case 1:
            if (dlab) {
                const uint16_t divisor = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
                if (divisor != divisor_) note_line_change();
                divisor_ = divisor;
                return;
            }
            if ((value & IER_THR_EMPTY) && !(ier_ & IER_THR_EMPTY) && thre()) {
                thre_interrupt_ = true;
            }
            ier_ = value & IER_BITS;
            return;
        case 3:
            if ((value ^ lcr_) & ~LCR_DLAB) note_line_change();
            lcr_ = value;
            return;
        case 4: {
            const bool old_dtr = dtr_out();
            const bool old_rts = rts_out();
            mcr_ = value & MCR_BITS;
            update_msr();
            control_changed(old_dtr, old_rts);
            return;
        }
        case 2: write_fcr(value); return;
        case 7:
            if (kind_ != UartKind::Uart8250) scr_ = value;
            return;
        default: return;  // LSR and MSR take no writes
    }
}

void Uart::note_line_change() {
    tx_garbled_ += static_cast<unsigned>(holding_.size()) + (shifting_ ? 1u : 0u);
}

void Uart::control_changed(bool old_dtr, bool old_rts) {
    const bool dtr = dtr_out();
    const bool rts = rts_out();
    if (dtr == old_dtr && rts == old_rts) return;
    machine_.control_changed(*this, dtr, rts);
    if (on_control) on_control(dtr, rts);
}

void Uart::update_msr() {
    LineInputs in = inputs_;
    if (mcr_ & MCR_LOOP) {
        in.cts = (mcr_ & MCR_RTS) != 0;
        in.dsr = (mcr_ & MCR_DTR) != 0;
        in.ri = (mcr_ & MCR_OUT1) != 0;
        in.dcd = (mcr_ & MCR_OUT2) != 0;
    }
    const uint8_t old = msr_;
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
    msr_ = static_cast<uint8_t>(status | deltas);
}

void Uart::set_inputs(LineInputs inputs) {
    inputs_ = inputs;
    update_msr();
}

void Uart::set_dcd(bool on) {
    LineInputs in = inputs_;
    in.dcd = on;
    set_inputs(in);
}

void Uart::set_cts(bool on) {
    LineInputs in = inputs_;
    in.cts = on;
    set_inputs(in);
}

void Uart::set_dsr(bool on) {
    LineInputs in = inputs_;
    in.dsr = on;
    set_inputs(in);
}

void Uart::set_ri(bool on) {
    LineInputs in = inputs_;
    in.ri = on;
    set_inputs(in);
}

uint64_t Uart::receive_idle_at() const {
    return incoming_.empty() ? now() : incoming_.back().time_ns;
}

void Uart::send_at(uint64_t earliest_ns, uint8_t byte, uint64_t character_ns) {
    uint64_t start = earliest_ns > now() ? earliest_ns : now();
    if (!incoming_.empty() && incoming_.back().time_ns > start) start = incoming_.back().time_ns;
    const uint64_t own = character_time_ns();
    if (character_ns == 0) character_ns = own;
    const uint64_t apart = character_ns > own ? character_ns - own : own - character_ns;
    incoming_.push_back(Incoming{start + character_ns, byte, apart > own / 32});
}

void Uart::send(uint8_t byte) { send_at(now(), byte); }

void Uart::send(const std::string& bytes) {
    for (char c : bytes) send(static_cast<uint8_t>(c));
}

void Uart::arrive(uint8_t byte) {
    if (!(mcr_ & MCR_LOOP)) land(byte);  // loopback cuts the line off
}

void Uart::land(uint8_t byte, bool garbled) {
    if (!present()) return;
    if (garbled) {
        // Bits sampled at the wrong places: some other value, and no stop
        // bit where it belongs.
        byte = static_cast<uint8_t>((byte ^ 0xFFu) << 1 | 1u);
        lsr_flags_ |= LSR_FRAMING_ERROR;
    }
    bool overrun;
    if (fifo_on_) {
        overrun = rx_fifo_.size() >= FIFO_DEPTH;  // the new byte is lost
        if (!overrun) rx_fifo_.push_back(byte);
        arm_timeout();
    } else {
        overrun = (lsr_flags_ & LSR_DATA_READY) != 0;
        rbr_ = byte;
    }
    if (overrun) lsr_flags_ |= LSR_OVERRUN;
    lsr_flags_ |= LSR_DATA_READY;
    machine_.byte_landed(*this, byte, overrun);
}

uint64_t Uart::next_event_ns() const {
    uint64_t next = std::numeric_limits<uint64_t>::max();
    if (shifting_) next = std::max(shift_end_ns_, tx_hold_until_ns_);
    if (!incoming_.empty() && incoming_.front().time_ns < next) next = incoming_.front().time_ns;
    if (timeout_armed_ && timeout_at_ns_ < next) next = timeout_at_ns_;
    return next;
}

void Uart::process(uint64_t now_ns) {
    if (shifting_ && shift_end_ns_ <= now_ns && tx_hold_until_ns_ <= now_ns) {
        if (shift_end_ns_ < tx_hold_until_ns_) shift_end_ns_ = tx_hold_until_ns_;
        const LineByte done{shift_end_ns_, shift_byte_};
        if (!holding_.empty()) {
            shift_byte_ = holding_.front();
            holding_.pop_front();
            shift_end_ns_ += character_time_ns();
        } else {
            shifting_ = false;
        }
        note_thre();
        if (mcr_ & MCR_LOOP) {
            land(done.byte);  // loopback: straight into the own receiver
        } else {
            sent_.push_back(done);
            machine_.byte_sent(*this, done);
            if (on_transmit) on_transmit(done);
        }
    }
    if (timeout_armed_ && timeout_at_ns_ <= now_ns) {
        timeout_armed_ = false;
        timeout_pending_ = !rx_fifo_.empty();
    }
    while (!incoming_.empty() && incoming_.front().time_ns <= now_ns) {
        const Incoming in = incoming_.front();
        incoming_.pop_front();
        if (!(mcr_ & MCR_LOOP)) land(in.byte, in.garbled);  // loopback cuts the line off
    }
}

}  // namespace sim
