/*
 * Runs a program against simulated serial controllers, an 8259 and an optional modem on one
 * virtual clock. Platform calls such as port_in() take pending interrupts first, do their work and
 * then spend a configured cost in time. do_events_to() moves the clock from event to event,
 * letting controllers and scheduled actions act and refreshing the interrupt lines.
 * deliver_interrupt() sends a request through the vector table to the program, the resident or the
 * BIOS. The state of one run sits in run_, which power_on() replaces, so a fresh run starts there.
 */
#include "sim/machine.h"

#include <algorithm>

#include "hw/com_ports.h"
#include "hw/pic8259.h"
#include "hw/uart8250.h"
#include "sim/disk.h"
#include "sim/hayes_modem.h"
#include "sim/modem_port.h"
#include "sim/process.h"

namespace sim {

namespace {

// The BIOS's tick rate: 65536 ticks every 3600 s (about 18.2065 Hz).
constexpr uint64_t TICKS_PER_HOUR = 65536;
constexpr uint64_t NS_PER_HOUR = 3600ull * 1000000000ull;

}  // namespace

Machine::Machine() {
    for (int n = 0; n < com::PORT_COUNT; ++n) {
        uarts_.push_back(std::make_unique<Uart>(*this, com::PORT_BASE[n], com::PORT_LINE[n]));
        // Indexed by the base divided by 8, as a controller takes eight ports: a base of 0x3F8
        // goes into block 0x7F, where uart_at() finds it.
        uart_blocks_[com::PORT_BASE[n] / 8] = uarts_.back().get();
    }
    power_on(Config{});
}

Machine::~Machine() = default;

FarAddress Machine::bios_vector(uint8_t number) {
    switch (number) {
        case 0x08: return {0xFEA5, 0xF000};  // timer
        case 0x09: return {0xE987, 0xF000};  // keyboard
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x0E:
        case 0x0F: return {0xFF23, 0xF000};  // unexpected hardware interrupt
        default: return {0xFF53, 0xF000};    // IRET
    }
}

FarAddress Machine::program_entry() { return {0x01A4, 0x0C2E}; }

void Machine::power_on(const Config& config) {
    config_ = config;
    run_ = Run{};
    trace_.clear();
    modem_.reset();
    const bool has_modem = config.modem_com >= 1 && config.modem_com <= 4;
    if (has_modem) {
        // Built before the loop below, which asks the modem for the input levels its controller
        // starts with.
        modem_ = std::make_unique<ModemPort>(*this, uart(config.modem_com), config.carrier);
    }
    for (int com = 1; com <= 4; ++com) {
        LineInputs inputs = config.lines[com - 1];
        if (has_modem && com == config.modem_com) inputs = modem_->inputs();
        // Without a modem the carrier setting still means something: it raises DCD on COM1 alone.
        if (!has_modem && com == 1 && config.carrier) inputs.dcd = true;
        uart(com).reset(config.power_on_divisor, inputs, config.kinds[com - 1]);
        uart(com).leave(config.left[com - 1]);
    }
    pic_.reset(config.power_on_imr);
    uart_changed();  // the 8259's lines start low: set them from the controllers
    for (int v = 0; v < 256; ++v) vectors_[v] = bios_vector(static_cast<uint8_t>(v));
    // Comes after the loop that fills the table, which would overwrite it. Zero stands for no
    // resident, so vector 0 cannot be given to one.
    if (config.resident_vector != 0) vectors_[config.resident_vector] = resident_entry();
    // A DTR left on is what the modem sees from the start.
    if (has_modem && uart(config.modem_com).dtr_out()) modem_->dtr_changed(true);
    // Drops whatever the set-up above has traced, so that the trace begins with the run itself.
    trace_.clear();
    delivery_.reset(config);
    resident_.reset();
    keyboard_.reset();
    update_irq_lines();

    // DOS loads the program: static data zeroed, then its start-up.
    process_start();
    disk::new_process();  // the disk's files stay, the file services' note goes
}

uint8_t Machine::run_program(ProgramEntry entry, const std::string& tail) {
    uint8_t area[COMMAND_TAIL_SIZE] = {};
    const size_t length = std::min(tail.size(), static_cast<size_t>(COMMAND_TAIL_SIZE));
    std::copy(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(length), area);
    // The CR is added only when there is room: a tail that fills the area, or is cut to fit it,
    // has none. The program gets the size of the area, not the length of the tail.
    if (length < COMMAND_TAIL_SIZE) area[length] = 0x0D;
    const uint8_t code = entry(area, COMMAND_TAIL_SIZE);
    run_.exit_code = code;
    if (modem_) {
        // Pumped before the hook state is read, so that the trace shows the state after the modem
        // has had this last turn.
        pump_modem();
        record_modem(modem_->off_hook() ? "off-hook" : "on-hook");
    }
    record(Kind::Exit, 0, code);
    return code;
}

// --- Clock, events, trace ---------------------------------------------------

void Machine::record_modem(const std::string& text) {
    if (trace_.off()) return;
    Event event;
    event.time_ns = run_.now_ns;
    event.kind = Kind::Modem;
    event.text = text;
    trace_.add(std::move(event));
}

void Machine::at(uint64_t time_ns, std::function<void()> action) {
    // A time already past becomes now, so an action cannot be filed behind the clock.
    run_.actions.emplace(std::max(time_ns, run_.now_ns), std::move(action));
}

void Machine::find_uart_event() const {
    uint64_t next = NEVER;
    for (const auto& u : uarts_) next = std::min(next, u->next_event_ns());
    uart_next_event_ns_ = next;
    uart_events_stale_ = false;
}

// Each round jumps to the earliest event not later than time_ns, so things happen at their own
// times and not all at the end. Interrupt lines are refreshed after every round, before the clock
// moves on.
void Machine::do_events_to(uint64_t time_ns) {
    for (;;) {
        const uint64_t next = next_event_ns();
        if (next > time_ns) break;
        run_.now_ns = std::max(run_.now_ns, next);
        for (const auto& u : uarts_) {
            if (u->next_event_ns() <= run_.now_ns) u->process(run_.now_ns);
        }
        auto& actions = run_.actions;
        while (!actions.empty() && actions.begin()->first <= run_.now_ns) {
            // Moved out and erased before it is called, because an action may itself call at() and
            // change the container. One it schedules for the present moment still runs in this
            // loop.
            std::function<void()> action = std::move(actions.begin()->second);
            actions.erase(actions.begin());
            action();
        }
        update_irq_lines();
    }
    run_.now_ns = std::max(run_.now_ns, time_ns);
}

void Machine::run_for(uint64_t ns) {
    const uint64_t end = run_.now_ns + ns;
    interrupt_point();
    while (run_.now_ns < end) {
        // Stops at whichever comes first, so that an interrupt is taken when it falls due and not
        // at the end of the span. A handler's own time may carry the clock past end.
        advance_to(std::min({next_event_ns(), end, delivery_.wake_ns(run_.now_ns)}));
        interrupt_point();
    }
}

uint32_t Machine::ticks() const {
    // 64 bits hold the product for the first 78 hours (2^48 ns) of a run.
    const uint64_t elapsed64 = run_.now_ns + config_.tick_phase_ns;
    // The first test catches a sum that wrapped. Below 2^48, the product with 65536 (2^16) stays
    // under 2^64. For example, 54 ms gives 0 ticks and 55 ms gives 1, as the division rounds down.
    if (elapsed64 >= run_.now_ns && elapsed64 < (uint64_t{1} << 48)) {
        return static_cast<uint32_t>(config_.tick_start + elapsed64 * TICKS_PER_HOUR / NS_PER_HOUR);
    }
    const unsigned __int128 elapsed =
        static_cast<unsigned __int128>(run_.now_ns) + config_.tick_phase_ns;
    return static_cast<uint32_t>(config_.tick_start + elapsed * TICKS_PER_HOUR / NS_PER_HOUR);
}

// --- Devices ------------------------------------------------------------------

Uart& Machine::uart(int com) { return *uarts_.at(static_cast<size_t>(com - 1)); }

Uart* Machine::uart_at(uint16_t base) {
    // Callers mask off the low three bits first: port 0x3FD asks for base 0x3F8 and then uses
    // register 5.
    if ((base & 7) != 0 || base >= PORT_BLOCKS * 8) return nullptr;
    return uart_blocks_[base / 8];
}

HayesModem* Machine::modem() { return modem_ ? &modem_->modem() : nullptr; }

bool Machine::modem_off_hook() const { return modem_ && modem_->off_hook(); }

void Machine::set_irq_lines() {
    // The 8259 acts on a line's edges only: while no controller's request
    // has changed (update_irq_lines), setting the lines again would change
    // nothing.
    irq_lines_stale_ = false;
    // Controllers that share a line are ORed: it goes low only when none of them requests any
    // more.
    bool high[pic::LINE_COUNT] = {};
    for (const auto& u : uarts_) {
        if (u->irq_request()) high[u->irq_line()] = true;
    }
    // Only the serial lines are modelled; the others stay low.
    pic_.set_line(3, high[3]);
    pic_.set_line(4, high[4]);
}

void Machine::pump_attached_modem() { modem_->pump(); }

void Machine::byte_sent(Uart& u, const LineByte& byte) {
    // Stamped with the byte's own time, which need not be the clock's present time.
    record_at(byte.time_ns, Kind::Tx, u.base(), byte.byte);
    for (size_t n = 0; n < uarts_.size(); ++n) {
        if (uarts_[n].get() == &u && run_.captures[n])
            run_.captures[n]->push_back(static_cast<char>(byte.byte));
    }
    if (modem_ && config_.modem_com >= 1 && &u == &uart(config_.modem_com)) {
        modem_->byte_from_dte(byte.byte);
    }
}

void Machine::byte_landed(Uart& u, uint8_t byte, bool overrun) {
    // The byte is traced as received even when it caused an overrun; the overrun follows as an
    // event of its own.
    record(Kind::Rx, u.base(), byte);
    if (overrun) {
        record(Kind::Overrun, u.base());
        ++run_.overruns;
        for (size_t n = 0; n < uarts_.size(); ++n) {
            if (uarts_[n].get() == &u) ++run_.com_overruns[n];
        }
    }
}

void Machine::control_changed(Uart& u, bool dtr, bool /*rts*/) {
    if (modem_ && &u == &uart(config_.modem_com)) modem_->dtr_changed(dtr);
}

// --- Interrupts ---------------------------------------------------------------

void Machine::time_limit_passed() { throw TimeLimit{run_.now_ns}; }

void Machine::hold_off() {
    // Traced in microseconds, capped to fit 16 bits: 250,000 ns shows as 250, and anything from
    // 65,535 us up as 65,535.
    record(Kind::HeldOff, 0,
           static_cast<uint16_t>(std::min<uint64_t>(delivery_.hold_ns() / 1000, 0xFFFF)));
    spend(delivery_.hold_ns());
    delivery_.hold_ended(run_.now_ns);
}

void Machine::land_arrivals() {
    InterruptDelivery::Arrival arrival;
    while (delivery_.next_arrival(&arrival)) uart(arrival.com).arrive(arrival.byte);
}

void Machine::deliver_interrupt() {
    const int line = pic_.acknowledge();
    delivery_.taken();
    // A negative line means the 8259 had nothing to deliver; delivery_ has been told of the
    // attempt all the same.
    if (line < 0) return;
    const uint8_t number = static_cast<uint8_t>(pic::VECTOR_BASE + line);
    const FarAddress address = vectors_[number];
    const FarAddress entry = program_entry();
    if (address.segment == entry.segment && address.offset == entry.offset) {
        record(Kind::Irq, 0, number);
        ++run_.interrupts_taken;
        // Taken before the entry cost is spent, so longest_handler_ns covers entry, handler and
        // exit, along with any interrupts nested inside.
        const uint64_t entered = run_.now_ns;
        spend(config_.costs.interrupt_entry_ns);
        const bool saved_if = run_.interrupts_enabled;
        // Handlers start with interrupts off, as on the real CPU; one that calls interrupts_on()
        // can be interrupted in turn. The saved flag is a local, so every nesting level restores
        // its own.
        run_.interrupts_enabled = false;
        ++run_.handler_depth;
        if (run_.handler) {
            run_.handler();
        } else {
            program_interrupt();
        }
        --run_.handler_depth;
        spend(config_.costs.interrupt_exit_ns);
        run_.longest_handler_ns = std::max(run_.longest_handler_ns, run_.now_ns - entered);
        run_.interrupts_enabled = saved_if;  // IRET restores the flags
        record(Kind::Iret);
    } else if (address.segment == resident_entry().segment &&
               address.offset == resident_entry().offset) {
        resident_.serve(line, uarts_, pic_);
        spend(config_.costs.bios_handler_ns);
    } else {
        record(Kind::BiosIrq, 0, number);
        pic_.end_of_interrupt();
        spend(config_.costs.bios_handler_ns);
    }
    update_irq_lines();
}

// --- Platform services --------------------------------------------------------

uint8_t Machine::port_in(uint16_t port) {
    interrupt_point();
    uint8_t value = uart::FLOATING_BUS;
    if (port == pic::COMMAND_PORT || port == pic::IMR_PORT) {
        value = pic_.read(port);
    } else if (Uart* u = uart_at(static_cast<uint16_t>(port & ~7u))) {
        value = u->read(port & 7);
    } else {
        ++unmodelled_port_accesses_;
    }
    record(Kind::In, port, value);
    // A read can change a controller's request, as reading a received byte does, so the lines are
    // refreshed before time passes.
    update_irq_lines();
    spend(config_.costs.port_ns);
    return value;
}

void Machine::port_out(uint16_t port, uint8_t value) {
    interrupt_point();
    // Traced before the write takes effect, so that anything the write sets off comes after it in
    // the trace.
    record(Kind::Out, port, value);
    if (port == pic::COMMAND_PORT || port == pic::IMR_PORT) {
        pic_.write(port, value);
    } else if (Uart* u = uart_at(static_cast<uint16_t>(port & ~7u))) {
        u->write(port & 7, value);
    } else {
        ++unmodelled_port_accesses_;
    }
    update_irq_lines();
    spend(config_.costs.port_ns);
}

void Machine::interrupts_off() {
    // Interrupts already pending are taken here, while the flag still allows them; once it is
    // cleared they must wait.
    interrupt_point();
    record(Kind::Cli);
    run_.interrupts_enabled = false;
    spend(config_.costs.flag_ns);
}

void Machine::interrupts_on() {
    record(Kind::Sti);
    run_.interrupts_enabled = true;
    spend(config_.costs.flag_ns);
    // Comes last, the reverse of interrupts_off(): a request that was held back is taken before
    // the call returns.
    interrupt_point();
}

FarAddress Machine::get_vector(uint8_t number) {
    interrupt_point();
    const FarAddress address = vectors_[number];
    record_at(run_.now_ns, Kind::GetVec, 0, number, address);
    spend(config_.costs.vector_ns);
    return address;
}

void Machine::set_vector(uint8_t number, FarAddress address) {
    // An interrupt already pending is served through the old vector, before the new one is stored.
    interrupt_point();
    record_at(run_.now_ns, Kind::SetVec, 0, number, address);
    vectors_[number] = address;
    spend(config_.costs.vector_ns);
}

void Machine::decrement_word(volatile int16_t* word) {
    // No interrupt point lies between reading and writing the word, so a handler cannot change it
    // halfway. The unsigned step makes the wrap defined: 0 becomes -1, and -32768 becomes 32767.
    interrupt_point();
    *word = static_cast<int16_t>(static_cast<uint16_t>(*word) - 1u);
    spend(config_.costs.decrement_ns);
}

bool Machine::display_output(uint8_t byte) {
    interrupt_point();
    ++run_.console_calls;
    bool ok = true;
    // Calls count from 1, so a setting of 0 matches none. A failing call loses its byte, whereas a
    // break lets the byte out and then reports failure; if both name the same call, the error
    // wins.
    if (run_.console_calls == config_.console_error_at) {
        record(Kind::ConsoleError, 0, byte);
        ok = false;
    } else {
        run_.console += static_cast<char>(byte);
        record(Kind::Console, 0, byte);
        if (run_.console_calls == config_.break_at) {
            record(Kind::Break);
            ok = false;
        }
    }
    spend(config_.costs.console_ns);
    return ok;
}

uint16_t Machine::tick_count_low() {
    interrupt_point();
    const uint16_t value = static_cast<uint16_t>(ticks());
    // A polling loop would flood the trace, so repeats of one value are left out unless asked for.
    // tick_traced lets the first read through whatever last_traced_tick holds. The value returned
    // wraps to 0 after 65535, once an hour.
    if (config_.trace_every_tick_read || !run_.tick_traced || value != run_.last_traced_tick) {
        record(Kind::Ticks, 0, value);
        run_.tick_traced = true;
        run_.last_traced_tick = value;
    }
    spend(config_.costs.tick_ns);
    return value;
}

void power_on(const Config& config) { machine().power_on(config); }

uint8_t run_program(ProgramEntry entry, const std::string& tail) {
    return machine().run_program(entry, tail);
}

}  // namespace sim
