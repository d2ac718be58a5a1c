// The simulated PC: virtual clock, four serial controllers with their lines,
// the first 8259, the interrupt vector table, the BIOS tick count, the
// console and the Hayes modem, behind the platform services of
// hw/platform.h.  There is one machine (the platform services are free
// functions); sim::machine() reaches it.
//
// Typical test:
//     sim::Config config;            // COM1 has the modem, no carrier
//     sim::power_on(config);         // resets everything, runs the start-up
//     open_port(1, 0, 8, 0, 2400, 0);
//     sim::machine().uart(1).send("OK");   // bytes into COM1's receiver
//     sim::machine().run_for(10'000'000);  // 10 ms pass, interrupts served
//     EXPECT_EQ(trace_of_ports(), ...);    // sim::machine().trace()
// or the whole program:
//     sim::power_on(config);
//     uint8_t code = sim::run_program(kavrel_main, " 1 2400");
//
// Virtual time advances only as the program works: every platform service
// costs a fixed time (Costs), and events (a character leaving or landing, a
// scheduled action) happen when the clock passes their time.  Runs are
// deterministic.
//
// Hardware interrupts are taken between two platform calls of the program:
// before every port access, vector service, tick read, console write, word
// decrement and cli, and right after sti, whenever the controller requests
// it, OUT2 passes it, the 8259 has it pending (unmasked, nothing of the same
// or higher priority in service) and the interrupt flag is set; of those
// points Config::delivery picks the one (see Delivery in sim/delivery.h; by
// default the first).  A vector that holds receive_entry() runs
// receive_handler() (traced "irq VV" ... "iret"); the vector of
// Config::resident_vector runs the resident program's handler
// (sim/resident.h: counted, not traced); any other vector runs the BIOS's
// default handler, which sends a non-specific EOI and nothing else (traced
// "bios-irq VV").
#pragma once
#include <stdint.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hw/platform.h"
#include "sim/delivery.h"
#include "sim/keyboard.h"
#include "sim/pic_model.h"
#include "sim/resident.h"
#include "sim/trace.h"
#include "sim/uart_model.h"

namespace sim {

class HayesModem;
class ModemPort;

// What each platform service costs in virtual time.
struct Costs {
    uint64_t port_ns = 1000;             // one IN or OUT
    uint64_t flag_ns = 100;              // CLI or STI
    uint64_t decrement_ns = 100;         // one DEC of a memory word
    uint64_t vector_ns = 20000;          // DOS get / set vector
    uint64_t console_ns = 50000;         // DOS display output, one byte
    uint64_t tick_ns = 5000;             // BIOS tick read
    uint64_t interrupt_entry_ns = 2000;  // acknowledge, entry stub
    uint64_t interrupt_exit_ns = 1000;   // exit stub, IRET
    uint64_t bios_handler_ns = 5000;     // the BIOS's default handler, whole
    uint64_t key_ns = 5000;              // DOS keyboard status or read (sim/keyboard.h)
};

struct Config {
    // Serial controllers.  The divisor latch at power-on (12: 9600 bit/s).
    uint16_t power_on_divisor = 12;
    // Modem-side signals of COM1-COM4 (index 0-3); the modem's port ignores
    // its entry and follows the modem.
    LineInputs lines[4];
    // The controller of COM1-COM4 (index 0-3), and the state an earlier
    // program left in it (IER, MCR, FIFO, unread bytes).
    UartKind kinds[4] = {UartKind::Uart16450, UartKind::Uart16450, UartKind::Uart16450,
                         UartKind::Uart16450};
    LeftState left[4];
    // A resident program's receive handler (sim/resident.h) holds this
    // vector (0: none).
    uint8_t resident_vector = 0;
    // The COM port (1-4) with the Hayes modem attached; 0: none.
    int modem_com = 1;
    // A caller is connected: the modem has a carrier (DCD on).  Without a
    // modem, DCD of COM1.
    bool carrier = false;

    // The 8259's mask register as the BIOS leaves it (lines 3, 4, 5 and 7
    // masked).
    uint8_t power_on_imr = 0xB8;

    // BIOS tick count at power-on, and how far the clock is into that tick.
    uint32_t tick_start = 0;
    uint64_t tick_phase_ns = 0;
    // Trace every tick read, not only those that give a new value.
    bool trace_every_tick_read = false;

    // Console failures, counted in display-output calls from 1; 0: none.
    // A device error: the call fails and the byte is not written.
    unsigned console_error_at = 0;
    // A break request: the byte is written and the call reports it.
    unsigned break_at = 0;

    // Something else holds interrupts off now and then, as a disk BIOS
    // call, a memory manager's mode switch, a screen scroll or another
    // resident program's handler do: for hold_off_ns at a time, every
    // hold_off_every_ns (the first one period after power-on), or with
    // hold_off_random at seeded random points that far apart on average
    // (gaps drawn evenly from 0 to twice it).  A hold can begin only where
    // the main line runs with interrupts on (the other code is itself an
    // interrupt, or a service the program calls), so it never lands inside
    // the program's handler or a cli section; a hold that falls due there
    // begins at the next such point.  Meanwhile the clock runs, bytes land
    // (and overrun, as the controller's own buffer allows) and no
    // interrupt is taken.  hold_off_ns 0: never.
    uint64_t hold_off_ns = 0;
    uint64_t hold_off_every_ns = 0;
    bool hold_off_random = false;
    uint64_t hold_off_seed = 1;

    // The program is stopped (TimeLimit thrown from its next platform call)
    // once the virtual clock passes this; 0: no limit.
    uint64_t time_limit_ns = 0;

    Costs costs;
    Delivery delivery = Delivery::Prompt;
    // Interrupt delivery (sim/delivery.h).  Delivery::Random: the
    // generator's seed, the share of requests taken at their first allowed
    // point, and the longest deferral.
    uint64_t random_seed = 1;
    unsigned random_prompt_percent = 25;
    uint64_t random_max_defer_ns = 20000;
};

// Thrown from a platform service when the virtual clock has passed
// Config::time_limit_ns; run_program() lets it through.
struct TimeLimit {
    uint64_t now_ns;
};

class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Resets every model, the clock and the trace to power-on, then does
    // what DOS's process start does for the program: its static data zeroed
    // (every PROGRAM_DATA object, sim/process.h) and its start-up run.
    void power_on(const Config& config);
    const Config& config() const { return config_; }

    // Runs the program whose entry is `entry` on a command tail (the bytes
    // DOS puts at PSP 0x81, without the CR, at most 127), ends the trace
    // with the modem's hook state and the exit code, and returns the exit
    // code.
    uint8_t run_program(ProgramEntry entry, const std::string& tail);
    int exit_code() const { return run_.exit_code; }  // -1 before any run

    // --- Clock and trace ----------------------------------------------------
    uint64_t now() const { return run_.now_ns; }
    Trace& trace() { return trace_; }
    const Trace& trace() const { return trace_; }
    void record(Kind kind, uint16_t port = 0, uint16_t value = 0) {
        record_at(run_.now_ns, kind, port, value);
    }
    void record_modem(const std::string& text);

    // Lets `ns` of virtual time pass with the program idle: events happen
    // and pending interrupts are taken as they come (when IF is set).
    void run_for(uint64_t ns);
    // Runs `action` when the clock reaches `time_ns` (now, if that is past).
    void at(uint64_t time_ns, std::function<void()> action);

    // --- Devices --------------------------------------------------------------
    Uart& uart(int com);           // com 1-4
    Uart* uart_at(uint16_t base);  // nullptr when no controller is there
    Pic& pic() { return pic_; }
    HayesModem* modem();  // nullptr when none is attached
    Keyboard& keyboard() { return keyboard_; }
    bool modem_off_hook() const;

    // BIOS tick count (32 bits) now.
    uint32_t ticks() const;

    // Interrupt vector table, without DOS and without trace.
    FarAddress vector(uint8_t number) const { return vectors_[number]; }
    void install_vector(uint8_t number, FarAddress address) { vectors_[number] = address; }
    static FarAddress bios_vector(uint8_t number);
    static FarAddress program_entry();
    static FarAddress resident_entry() { return ResidentProgram::entry(); }
    // The resident handler's interrupts and the bytes it took, since power-on.
    uint64_t resident_interrupts() const { return resident_.interrupts(); }
    uint64_t resident_bytes() const { return resident_.bytes(); }

    bool interrupts_enabled() const { return run_.interrupts_enabled; }
    // Interrupts that entered the program's handler, and bytes that landed
    // on an unread one, since power-on.
    uint64_t interrupts_taken() const { return run_.interrupts_taken; }
    // The longest run of the program's handler, entry to IRET.
    uint64_t longest_handler_ns() const { return run_.longest_handler_ns; }
    uint64_t overruns() const { return run_.overruns; }
    // ... of COM `com`'s controller alone (1-4).
    uint64_t overruns(int com) const { return run_.com_overruns[com - 1]; }
    // Delivery::Random: requests whose moment was drawn later than their
    // first sighting.
    uint64_t interrupts_deferred() const { return delivery_.deferred(); }
    // Holds of Config::hold_off_ns since power-on.
    uint64_t holds() const { return delivery_.holds(); }

    // Interrupt points the main line has passed since power-on (points met
    // while a handler runs are not counted).
    uint64_t main_points() const { return delivery_.main_points(); }
    // Delivery::EveryPoint: `byte` lands in COM `com`'s receiver (1-4) just
    // before main-line point main_points() + `n` (0: the next point), as if
    // its stop bit ended there; the point then takes the interrupt when the
    // hardware allows it.  Other modes ignore these arrivals.
    void arrive_at_point(uint64_t n, int com, uint8_t byte) {
        delivery_.arrive_at_point(n, com, byte);
    }
    // Replaces receive_handler() as what the program's entry runs (tests of
    // the machine itself); an empty function restores receive_handler().
    void set_program_handler(std::function<void()> handler) { run_.handler = std::move(handler); }

    // From now on the bytes that COM `com`'s controller (1-4) puts on its
    // line are appended to *into, as each finishes leaving (nullptr: no
    // longer); power_on ends it.
    void capture_sent(int com, std::string* into) { run_.captures[com - 1] = into; }

    // Bytes written to standard output.
    const std::string& console() const { return run_.console; }

    // Port accesses to where nothing is modelled (not the 8259, no serial
    // controller's block; a read gives FF), since the machine was made, over
    // every power-on: a program that meets one is reading or writing a port
    // it did not mean to (an operation called before any port was opened
    // reaches port 0 and up), which the host tests check for.
    uint64_t unmodelled_port_accesses() const { return unmodelled_port_accesses_; }

    // --- Platform services (hw/platform.h forwards here) --------------------
    uint8_t port_in(uint16_t port);
    void port_out(uint16_t port, uint8_t value);
    void interrupts_off();
    void interrupts_on();
    FarAddress get_vector(uint8_t number);
    void set_vector(uint8_t number, FarAddress address);
    void decrement_word(volatile int16_t* word);
    bool display_output(uint8_t byte);
    uint16_t tick_count_low();
    uint16_t key_waiting();  // these three in sim/keyboard.cpp
    uint8_t read_key();
    uint16_t keys_ended();

    // --- Called by the devices ----------------------------------------------
    void byte_sent(Uart& uart, const LineByte& byte);
    void byte_landed(Uart& uart, uint8_t byte, bool overrun);
    void control_changed(Uart& uart, bool dtr, bool rts);
    // A controller's interrupt request or next event time changed.
    void uart_changed() {
        irq_lines_stale_ = true;
        uart_events_stale_ = true;
    }

private:
    // A point of the program's flow: lands the arrivals due, lets a hold
    // pass when one is due, brings the modem up to date and takes the
    // interrupts that are due.
    // (Inline: every platform call passes one, and most find nothing to do.)
    __attribute__((always_inline)) void interrupt_point() {
        if (run_.handler_depth == 0) {
            if (delivery_.arrival_due()) land_arrivals();
            delivery_.pass_point();
            if (config_.time_limit_ns != 0 && run_.now_ns > config_.time_limit_ns) {
                time_limit_passed();
            }
            if (delivery_.hold_due(run_.interrupts_enabled, run_.now_ns)) hold_off();
        }
        pump_modem();
        update_irq_lines();
        while (delivery_.take(pic_.pending() >= 0, run_.interrupts_enabled, run_.now_ns)) {
            deliver_interrupt();
        }
    }
    // What a point does now and then, out of line: the time limit passed
    // (TimeLimit thrown), a hold of Config::hold_off_ns, an interrupt taken.
    [[noreturn]] __attribute__((noinline)) void time_limit_passed();
    __attribute__((noinline)) void hold_off();
    __attribute__((noinline)) void deliver_interrupt();
    // Adds an event without text to the trace (record_modem makes the
    // modem's, which carry one).
    void record_at(uint64_t time_ns, Kind kind, uint16_t port, uint16_t value,
                   FarAddress address = {0, 0}) {
        trace_.add(time_ns, kind, port, value, address);
    }
    // Lets time pass to `time_ns`, doing every event that falls due.  Most
    // calls find none; do_events_to() does them.
    void advance_to(uint64_t time_ns) {
        if (next_event_ns() <= time_ns) do_events_to(time_ns);
        if (run_.now_ns < time_ns) run_.now_ns = time_ns;
    }
    void do_events_to(uint64_t time_ns);
    void spend(uint64_t ns) { advance_to(run_.now_ns + ns); }
    uint64_t next_event_ns() const {
        if (uart_events_stale_) find_uart_event();
        if (run_.actions.empty()) return uart_next_event_ns_;
        return std::min(run_.actions.begin()->first, uart_next_event_ns_);
    }
    void find_uart_event() const;
    void update_irq_lines() {
        if (irq_lines_stale_) set_irq_lines();
    }
    // Sets the 8259's lines from the controllers' requests.
    void set_irq_lines();
    // Delivery::EveryPoint: lands the bytes due before this point.
    void land_arrivals();
    void pump_modem() {
        if (modem_) pump_attached_modem();
    }
    void pump_attached_modem();

    Config config_;
    Trace trace_;
    std::vector<std::unique_ptr<Uart>> uarts_;
    // The controller at each block of eight ports below 400h (every port
    // a PC's serial controllers can sit at), for the lookup of every access.
    static constexpr uint16_t PORT_BLOCKS = 0x400 / 8;
    Uart* uart_blocks_[PORT_BLOCKS] = {};
    Pic pic_;
    std::unique_ptr<ModemPort> modem_;
    FarAddress vectors_[256];
    InterruptDelivery delivery_;
    ResidentProgram resident_;
    Keyboard keyboard_;

    // The machine's own state of a run, reset as one record at power-on.
    struct Run {
        uint64_t now_ns = 0;
        bool interrupts_enabled = true;
        int handler_depth = 0;
        std::function<void()> handler;  // empty: receive_handler()
        std::multimap<uint64_t, std::function<void()>> actions;
        std::string console;
        unsigned console_calls = 0;
        bool tick_traced = false;
        uint16_t last_traced_tick = 0;
        int exit_code = -1;
        uint64_t interrupts_taken = 0;
        uint64_t longest_handler_ns = 0;
        uint64_t overruns = 0;
        uint64_t com_overruns[4] = {};
        std::string* captures[4] = {};
    };
    uint64_t unmodelled_port_accesses_ = 0;  // since the machine was made
    Run run_;

    // What the controllers last showed (Uart::irq_request, next_event_ns),
    // worked out again only after one of them has changed (uart_changed):
    // the machine asks for both around every platform call.
    bool irq_lines_stale_ = true;
    mutable bool uart_events_stale_ = true;
    mutable uint64_t uart_next_event_ns_ = NEVER;
};

// The one machine (inline: every platform service reaches it, and a run
// makes a hundred million of them).
inline Machine& machine() {
    static Machine the_machine;
    return the_machine;
}

// Shorthands for machine().power_on(config) and
// machine().run_program(entry, tail).
void power_on(const Config& config = Config{});
uint8_t run_program(ProgramEntry entry, const std::string& tail);

}  // namespace sim
