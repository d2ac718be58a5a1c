#include "sim/machine.h"

#include <algorithm>
#include <limits>

#include "hw/com_ports.h"
#include "hw/pic8259.h"
#include "hw/uart8250.h"
#include "serial/carrier_event.h"
#include "serial/serial.h"
#include "sim/disk.h"
#include "sim/hayes_modem.h"
#include "sim/modem_port.h"

namespace sim {

namespace {

// The BIOS's tick rate: 65536 ticks every 3600 s (about 18.2065 Hz).
constexpr uint64_t TICKS_PER_HOUR = 65536;
constexpr uint64_t NS_PER_HOUR = 3600ull * 1000000000ull;

constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();

}  // namespace

Machine::Machine() {
    for (int n = 0; n < com::PORT_COUNT; ++n) {
        uarts_.push_back(std::make_unique<Uart>(*this, com::PORT_BASE[n], com::PORT_LINE[n]));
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

FarAddress Machine::resident_entry() { return {0x0312, 0x9A40}; }

void Machine::power_on(const Config& config) {
    config_ = config;
    now_ns_ = 0;
    trace_.clear();
    actions_.clear();
    modem_.reset();
    const bool has_modem = config.modem_com >= 1 && config.modem_com <= 4;
    if (has_modem) {
        modem_ = std::make_unique<ModemPort>(*this, uart(config.modem_com), config.carrier);
    }
    for (int com = 1; com <= 4; ++com) {
        LineInputs inputs = config.lines[com - 1];
        if (has_modem && com == config.modem_com) inputs = modem_->inputs();
        if (!has_modem && com == 1 && config.carrier) inputs.dcd = true;
        uart(com).reset(config.power_on_divisor, inputs, config.kinds[com - 1]);
        uart(com).leave(config.left[com - 1]);
    }
    pic_.reset(config.power_on_imr);
    for (int v = 0; v < 256; ++v) vectors_[v] = bios_vector(static_cast<uint8_t>(v));
    if (config.resident_vector != 0) vectors_[config.resident_vector] = resident_entry();
    // A DTR left on is what the modem sees from the start.
    if (has_modem && uart(config.modem_com).dtr_out()) modem_->dtr_changed(true);
    trace_.clear();
    interrupts_enabled_ = true;
    handler_depth_ = 0;
    handler_ = nullptr;
    console_.clear();
    console_calls_ = 0;
    tick_traced_ = false;
    last_traced_tick_ = 0;
    exit_code_ = -1;
    interrupts_taken_ = 0;
    longest_handler_ns_ = 0;
    resident_interrupts_ = 0;
    resident_bytes_ = 0;
    overruns_ = 0;
    interrupts_deferred_ = 0;
    main_points_ = 0;
    point_arrivals_.clear();
    request_seen_ns_ = NEVER;
    take_at_ns_ = NEVER;
    random_.seed(config.random_seed);
    hold_random_.seed(config.hold_off_seed);
    holds_ = 0;
    next_hold_ns_ = NEVER;
    if (config.hold_off_ns != 0) next_hold_ns_ = hold_gap_ns();
    update_irq_lines();

    // DOS loads the program: static data zeroed, then its start-up.
    serial_state = SerialState{};
    serial_startup();
    carrier_event_disarm();
    carrier_event_set_handler(nullptr);
    disk::new_process();  // the disk's files stay, the file services' note goes
}

uint8_t Machine::run_program(ProgramEntry entry, const std::string& tail) {
    uint8_t area[COMMAND_TAIL_SIZE] = {};
    const size_t length = std::min(tail.size(), static_cast<size_t>(COMMAND_TAIL_SIZE));
    std::copy(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(length), area);
    if (length < COMMAND_TAIL_SIZE) area[length] = 0x0D;
    const uint8_t code = entry(area, COMMAND_TAIL_SIZE);
    exit_code_ = code;
    if (modem_) {
        pump_modem();
        record_modem(modem_->off_hook() ? "off-hook" : "on-hook");
    }
    record(Kind::Exit, 0, code);
    return code;
}

// --- Clock, events, trace ---------------------------------------------------

void Machine::record(Kind kind, uint16_t port, uint16_t value) {
    Event event;
    event.time_ns = now_ns_;
    event.kind = kind;
    event.port = port;
    event.value = value;
    trace_.add(event);
}

void Machine::record_modem(const std::string& text) {
    Event event;
    event.time_ns = now_ns_;
    event.kind = Kind::Modem;
    event.text = text;
    trace_.add(event);
}

void Machine::at(uint64_t time_ns, std::function<void()> action) {
    actions_.emplace(std::max(time_ns, now_ns_), std::move(action));
}

uint64_t Machine::next_event_ns() const {
    uint64_t next = actions_.empty() ? NEVER : actions_.begin()->first;
    for (const auto& u : uarts_) next = std::min(next, u->next_event_ns());
    return next;
}

void Machine::advance_to(uint64_t time_ns) {
    for (;;) {
        const uint64_t next = next_event_ns();
        if (next > time_ns) break;
        now_ns_ = std::max(now_ns_, next);
        for (const auto& u : uarts_) {
            if (u->next_event_ns() <= now_ns_) u->process(now_ns_);
        }
        while (!actions_.empty() && actions_.begin()->first <= now_ns_) {
            std::function<void()> action = std::move(actions_.begin()->second);
            actions_.erase(actions_.begin());
            action();
        }
        update_irq_lines();
    }
    now_ns_ = std::max(now_ns_, time_ns);
}

void Machine::run_for(uint64_t ns) {
    const uint64_t end = now_ns_ + ns;
    interrupt_point(Point::Idle);
    while (now_ns_ < end) {
        // A hold already due waits for interrupts to be on: no wake for it.
        const uint64_t hold = next_hold_ns_ > now_ns_ ? next_hold_ns_ : NEVER;
        advance_to(std::min({next_event_ns(), end, take_at_ns_, hold}));
        interrupt_point(Point::Idle);
    }
}

uint32_t Machine::ticks() const {
    const unsigned __int128 elapsed =
        static_cast<unsigned __int128>(now_ns_) + config_.tick_phase_ns;
    return static_cast<uint32_t>(config_.tick_start + elapsed * TICKS_PER_HOUR / NS_PER_HOUR);
}

// --- Devices ------------------------------------------------------------------

Uart& Machine::uart(int com) { return *uarts_.at(static_cast<size_t>(com - 1)); }

Uart* Machine::uart_at(uint16_t base) {
    for (const auto& u : uarts_) {
        if (u->base() == base) return u.get();
    }
    return nullptr;
}

HayesModem* Machine::modem() { return modem_ ? &modem_->modem() : nullptr; }

bool Machine::modem_off_hook() const { return modem_ && modem_->off_hook(); }

void Machine::update_irq_lines() {
    bool high[pic::LINE_COUNT] = {};
    for (const auto& u : uarts_) {
        if (u->irq_request()) high[u->irq_line()] = true;
    }
    // Only the serial lines are modelled; the others stay low.
    pic_.set_line(3, high[3]);
    pic_.set_line(4, high[4]);
}

void Machine::pump_modem() {
    if (modem_) modem_->pump();
}

void Machine::byte_sent(Uart& u, const LineByte& byte) {
    Event event;
    event.time_ns = byte.time_ns;
    event.kind = Kind::Tx;
    event.port = u.base();
    event.value = byte.byte;
    trace_.add(event);
    if (modem_ && config_.modem_com >= 1 && &u == &uart(config_.modem_com)) {
        modem_->byte_from_dte(byte.byte);
    }
}

void Machine::byte_landed(Uart& u, uint8_t byte, bool overrun) {
    record(Kind::Rx, u.base(), byte);
    if (overrun) {
        record(Kind::Overrun, u.base());
        ++overruns_;
    }
}

void Machine::control_changed(Uart& u, bool dtr, bool /*rts*/) {
    if (modem_ && &u == &uart(config_.modem_com)) modem_->dtr_changed(dtr);
}

// --- Interrupts ---------------------------------------------------------------

bool Machine::take_interrupt(Point point) {
    (void)point;  // every kind of point is taken alike
    if (pic_.pending() < 0) {
        request_seen_ns_ = take_at_ns_ = NEVER;
        return false;
    }
    if (request_seen_ns_ == NEVER) request_seen_ns_ = now_ns_;
    if (!interrupts_enabled_) return false;
    switch (config_.delivery) {
        case Delivery::Prompt:
        case Delivery::EveryPoint: return true;
        case Delivery::Random:
            if (take_at_ns_ == NEVER) {
                take_at_ns_ = request_seen_ns_;
                if (random_() % 100 >= config_.random_prompt_percent) {
                    take_at_ns_ += random_() % (config_.random_max_defer_ns + 1);
                    if (take_at_ns_ > now_ns_) ++interrupts_deferred_;
                }
            }
            return now_ns_ >= take_at_ns_;
    }
    return true;
}

void Machine::arrive_at_point(uint64_t n, int com, uint8_t byte) {
    point_arrivals_.emplace(main_points_ + n, std::make_pair(com, byte));
}

void Machine::interrupt_point(Point point) {
    if (handler_depth_ == 0) {
        if (config_.delivery == Delivery::EveryPoint) {
            while (!point_arrivals_.empty() && point_arrivals_.begin()->first <= main_points_) {
                const std::pair<int, uint8_t> arrival = point_arrivals_.begin()->second;
                point_arrivals_.erase(point_arrivals_.begin());
                uart(arrival.first).arrive(arrival.second);
            }
        }
        ++main_points_;
        if (config_.time_limit_ns != 0 && now_ns_ > config_.time_limit_ns) throw TimeLimit{now_ns_};
        hold_off_if_due();
    }
    pump_modem();
    update_irq_lines();
    while (take_interrupt(point)) deliver_interrupt();
}

void Machine::hold_off_if_due() {
    if (!interrupts_enabled_ || now_ns_ < next_hold_ns_) return;
    record(Kind::HeldOff, 0,
           static_cast<uint16_t>(std::min<uint64_t>(config_.hold_off_ns / 1000, 0xFFFF)));
    ++holds_;
    const uint64_t due = next_hold_ns_;
    spend(config_.hold_off_ns);
    next_hold_ns_ = std::max(due + hold_gap_ns(), now_ns_);
}

uint64_t Machine::hold_gap_ns() {
    return config_.hold_off_random ? hold_random_() % (2 * config_.hold_off_every_ns + 1)
                                   : config_.hold_off_every_ns;
}

void Machine::deliver_interrupt() {
    const int line = pic_.acknowledge();
    request_seen_ns_ = take_at_ns_ = NEVER;
    if (line < 0) return;
    const uint8_t number = static_cast<uint8_t>(pic::VECTOR_BASE + line);
    const FarAddress address = vectors_[number];
    const FarAddress entry = program_entry();
    if (address.segment == entry.segment && address.offset == entry.offset) {
        record(Kind::Irq, 0, number);
        ++interrupts_taken_;
        const uint64_t entered = now_ns_;
        spend(config_.costs.interrupt_entry_ns);
        const bool saved_if = interrupts_enabled_;
        interrupts_enabled_ = false;
        ++handler_depth_;
        if (handler_) {
            handler_();
        } else {
            receive_handler();
        }
        --handler_depth_;
        spend(config_.costs.interrupt_exit_ns);
        longest_handler_ns_ = std::max(longest_handler_ns_, now_ns_ - entered);
        interrupts_enabled_ = saved_if;  // IRET restores the flags
        record(Kind::Iret);
    } else if (address.segment == resident_entry().segment &&
               address.offset == resident_entry().offset) {
        ++resident_interrupts_;
        resident_handler(line);
        spend(config_.costs.bios_handler_ns);
    } else {
        record(Kind::BiosIrq, 0, number);
        pic_.end_of_interrupt();
        spend(config_.costs.bios_handler_ns);
    }
    update_irq_lines();
}

void Machine::resident_handler(int line) {
    for (const auto& u : uarts_) {
        if (u->irq_line() != line || !u->present()) continue;
        for (int pass = 0; pass < 32; ++pass) {
            const uint8_t id = u->read(uart::IIR) & uart::IIR_ID_MASK;
            if (id & uart::IIR_NONE) break;
            if (id == uart::IIR_RX_DATA || id == uart::IIR_TIMEOUT) {
                do {
                    u->read(uart::RBR);
                    ++resident_bytes_;
                } while (u->lsr() & uart::LSR_DATA_READY);
            } else if (id == uart::IIR_LINE) {
                u->read(uart::LSR);
            } else if (id == uart::IIR_MODEM) {
                u->read(uart::MSR);
            }
        }
    }
    pic_.end_of_interrupt();
}

// --- Platform services --------------------------------------------------------

uint8_t Machine::port_in(uint16_t port) {
    interrupt_point(Point::PortIn);
    uint8_t value = uart::FLOATING_BUS;
    if (port == pic::COMMAND_PORT || port == pic::IMR_PORT) {
        value = pic_.read(port);
    } else if (Uart* u = uart_at(static_cast<uint16_t>(port & ~7u))) {
        value = u->read(port & 7);
    }
    record(Kind::In, port, value);
    update_irq_lines();
    spend(config_.costs.port_ns);
    return value;
}

void Machine::port_out(uint16_t port, uint8_t value) {
    interrupt_point(Point::PortOut);
    record(Kind::Out, port, value);
    if (port == pic::COMMAND_PORT || port == pic::IMR_PORT) {
        pic_.write(port, value);
    } else if (Uart* u = uart_at(static_cast<uint16_t>(port & ~7u))) {
        u->write(port & 7, value);
    }
    update_irq_lines();
    spend(config_.costs.port_ns);
}

void Machine::interrupts_off() {
    interrupt_point(Point::Cli);
    record(Kind::Cli);
    interrupts_enabled_ = false;
    spend(config_.costs.flag_ns);
}

void Machine::interrupts_on() {
    record(Kind::Sti);
    interrupts_enabled_ = true;
    spend(config_.costs.flag_ns);
    interrupt_point(Point::AfterSti);
}

FarAddress Machine::get_vector(uint8_t number) {
    interrupt_point(Point::GetVector);
    Event event;
    event.time_ns = now_ns_;
    event.kind = Kind::GetVec;
    event.value = number;
    event.address = vectors_[number];
    trace_.add(event);
    spend(config_.costs.vector_ns);
    return event.address;
}

void Machine::set_vector(uint8_t number, FarAddress address) {
    interrupt_point(Point::SetVector);
    Event event;
    event.time_ns = now_ns_;
    event.kind = Kind::SetVec;
    event.value = number;
    event.address = address;
    trace_.add(event);
    vectors_[number] = address;
    spend(config_.costs.vector_ns);
}

void Machine::decrement_word(volatile int16_t* word) {
    interrupt_point(Point::Decrement);
    *word = static_cast<int16_t>(static_cast<uint16_t>(*word) - 1u);
    spend(config_.costs.decrement_ns);
}

bool Machine::display_output(uint8_t byte) {
    interrupt_point(Point::Console);
    ++console_calls_;
    bool ok = true;
    if (console_calls_ == config_.console_error_at) {
        record(Kind::ConsoleError, 0, byte);
        ok = false;
    } else {
        console_ += static_cast<char>(byte);
        record(Kind::Console, 0, byte);
        if (console_calls_ == config_.break_at) {
            record(Kind::Break);
            ok = false;
        }
    }
    spend(config_.costs.console_ns);
    return ok;
}

uint16_t Machine::tick_count_low() {
    interrupt_point(Point::Ticks);
    const uint16_t value = static_cast<uint16_t>(ticks());
    if (config_.trace_every_tick_read || !tick_traced_ || value != last_traced_tick_) {
        record(Kind::Ticks, 0, value);
        tick_traced_ = true;
        last_traced_tick_ = value;
    }
    spend(config_.costs.tick_ns);
    return value;
}

Machine& machine() {
    static Machine the_machine;
    return the_machine;
}

void power_on(const Config& config) { machine().power_on(config); }

uint8_t run_program(ProgramEntry entry, const std::string& tail) {
    return machine().run_program(entry, tail);
}

}  // namespace sim
