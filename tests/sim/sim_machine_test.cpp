// The simulated PC as a whole: tick count, trace text, console failures,
// power-on, the modem on COM1 and the program's end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "hw/platform.h"
#include "serial/serial.h"
#include "sim/hayes_modem.h"
#include "sim/machine.h"

namespace {

sim::Machine& m() { return sim::machine(); }

// A time already reached is passed over: the subtraction is unsigned, so without the test an
// earlier time would wrap round to an enormous run.
void run_until(uint64_t time_ns) {
    if (time_ns > m().now()) m().run_for(time_ns - m().now());
}

// A tick lasts 3600 s / 65536 = 54931640.625 ns.
uint64_t tick_boundary(uint64_t n) { return (n * 3600'000'000'000ull + 65535) / 65536; }

TEST(SimMachine, TickCountAdvancesAt18_2HzAndItsLow16BitsWrap) {
    sim::Config config;
    // Two ticks below the 16-bit limit, so the third value, 0x10000, shows the full count carrying
    // on where its low word wraps to 0.
    config.tick_start = 0xFFFE;
    sim::power_on(config);
    struct Sample {
        uint64_t time_ns;
        uint32_t ticks;
    };
    // In ascending order, because the clock cannot go back. Each boundary is sampled one
    // nanosecond early and then exactly, which pins the tick to a single nanosecond.
    const Sample samples[] = {
        {0, 0xFFFE},
        {tick_boundary(1) - 1, 0xFFFE},
        {tick_boundary(1), 0xFFFF},
        {tick_boundary(2) - 1, 0xFFFF},
        {tick_boundary(2), 0x10000},
        {tick_boundary(2 + 18), 0x10012},  // about one second later
    };
    for (const Sample& s : samples) {
        run_until(s.time_ns);
        EXPECT_EQ(m().ticks(), s.ticks) << "at " << s.time_ns << " ns";
    }
    // 20 ticks after 0xFFFE the full count is 0x10012, of which the program's 16-bit read sees
    // 0x0012.
    EXPECT_EQ(tick_count_low(), 0x0012);
}

TEST(SimMachine, TickPhaseStartsTheClockInsideATick) {
    sim::Config config;
    // 54,000,000 ns of the first tick are already gone, so 54,931,640.625 - 54,000,000 =
    // 931,640.625 ns remain. The clock counts whole nanoseconds, hence 931,641 below.
    config.tick_phase_ns = 54'000'000;
    sim::power_on(config);
    EXPECT_EQ(tick_count_low(), 0);
    run_until(931'641);
    EXPECT_EQ(tick_count_low(), 1);
}

TEST(SimMachine, TickReadsAreTracedOnlyWhenTheValueChangesUnlessAskedFor) {
    for (bool every : {false, true}) {
        sim::Config config;
        config.trace_every_tick_read = every;
        sim::power_on(config);
        // 20000 reads of 5 us: 100 ms, so the count changes once.
        for (int i = 0; i < 20000; ++i) tick_count_low();
        // With the option off, two events remain: the first read, which has no earlier value to
        // match, and the read that finds the count changed to 1.
        EXPECT_EQ(m().trace().of({sim::Kind::Ticks}).size(), every ? 20000u : 2u);
        // Index 1 is the change when only changes are traced. With every read traced, index 0 is
        // simply the first read, still 0.
        EXPECT_EQ(m().trace().bodies({sim::Kind::Ticks})[every ? 0 : 1],
                  every ? "ticks 0000" : "ticks 0001");
    }
}

TEST(SimMachine, TraceTextHasTimeKindAndArgumentsInItsFixedFormat) {
    sim::Config config;
    config.modem_com = 0;
    // Large, unequal costs make each call's share visible in the times below. An event bears the
    // time before its own cost is added: the first out is at 0.0 and the in after it at 0.1.
    config.costs.port_ns = 100'000;
    config.costs.flag_ns = 50'000;
    config.costs.vector_ns = 250'000;
    config.costs.console_ns = 1'000'000;
    sim::power_on(config);
    const uint64_t unmodelled = m().unmodelled_port_accesses();
    port_out(0x3FB, 0x83);
    port_in(0x21);
    // cli comes at 0.20 ms and sti at 0.25 ms; both print as 0.2 because the text drops further
    // digits.
    interrupts_off();
    interrupts_on();
    get_vector(0x0C);
    set_vector(0x0C, receive_entry());
    display_output('A');
    tick_count_low();
    port_in(0x378);  // nothing there
    EXPECT_EQ(m().unmodelled_port_accesses(), unmodelled + 1);
    RecordProperty("unmodelled_port_accesses", 1);
    port_out(0x20, 0x20);
    m().record_modem("off-hook");
    m().record(sim::Kind::Exit, 0, 0);
    EXPECT_EQ(m().trace().text(),
              "0.0 out 3fb 83\n"
              "0.1 in 21 b8\n"
              "0.2 cli\n"
              "0.2 sti\n"
              "0.3 getvec 0c\n"
              "0.5 setvec 0c\n"
              "0.8 console 41\n"
              "1.8 ticks 0000\n"
              "1.8 in 378 ff\n"
              "1.9 out 20 20\n"
              "2.0 modem off-hook\n"
              "2.0 exit 0\n");
    // The trace text names only the vector number, so the address that was stored has to be
    // checked in the event itself.
    const auto setvec = m().trace().of({sim::Kind::SetVec});
    ASSERT_EQ(setvec.size(), 1u);
    EXPECT_EQ(setvec[0].address.segment, receive_entry().segment);
    EXPECT_EQ(setvec[0].address.offset, receive_entry().offset);
}

// 99,999 ns must give 0.0, where rounding would give 0.1.
TEST(SimMachine, MillisecondsAreTruncatedToOneDecimal) {
    EXPECT_EQ(sim::format_ms(0), "0.0");
    EXPECT_EQ(sim::format_ms(99'999), "0.0");
    EXPECT_EQ(sim::format_ms(100'000), "0.1");
    EXPECT_EQ(sim::format_ms(1'234'567), "1.2");
    EXPECT_EQ(sim::format_ms(12'345'678'901), "12345.6");
}

TEST(SimMachine, VectorServicesSeeBiosDefaultsAndKeepWhatWasSet) {
    sim::power_on();
    const FarAddress before = get_vector(0x0C);
    EXPECT_EQ(before.segment, 0xF000);
    const FarAddress mine = receive_entry();
    // The two addresses must differ in segment, or reading the vector back could not tell a stored
    // address from the default.
    EXPECT_NE(mine.segment, before.segment);
    set_vector(0x0C, mine);
    EXPECT_EQ(get_vector(0x0C).offset, mine.offset);
    EXPECT_EQ(get_vector(0x0B).segment, 0xF000);  // others untouched
}

TEST(SimMachine, ConsoleFailsOrReportsBreakAtTheChosenByte) {
    struct ConsoleCase {
        const char* name;
        // Both positions count bytes from 1, and 0 means that it never happens. The failure
        // strikes once: in each case the bytes after it succeed.
        unsigned error_at;
        unsigned break_at;
        std::vector<bool> results;  // for "abc"
        std::string written;
    };
    const ConsoleCase cases[] = {
        {"no failure", 0, 0, {true, true, true}, "abc"},
        {"device error at 2: byte not written", 2, 0, {true, false, true}, "ac"},
        {"break at 2: byte written", 0, 2, {true, false, true}, "abc"},
        {"device error at 1", 1, 0, {false, true, true}, "bc"},
    };
    for (const ConsoleCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Config config;
        config.console_error_at = c.error_at;
        config.break_at = c.break_at;
        sim::power_on(config);
        std::vector<bool> results;
        // The std::string keeps the literal's terminating zero out of the loop; it would otherwise
        // be sent as a fourth byte.
        for (char ch : std::string("abc")) results.push_back(display_output(ch));
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(m().console(), c.written);
    }
}

TEST(SimMachine, PowerOnResetsEveryModelAndTheProgramsStaticData) {
    sim::power_on();
    // The order matters: bit 7 of the line control register turns 3F8 and 3F9 into the divisor
    // latch. It is set for the divisor write and cleared by 0x1B, so that the later write to 3F9
    // reaches the interrupt enable register.
    port_out(0x3FB, 0x83);
    port_out(0x3F8, 0x01);
    port_out(0x3FB, 0x1B);
    port_out(0x3FC, 0x0B);
    port_out(0x3F9, 0x0F);
    port_out(0x21, 0x00);
    set_vector(0x0C, receive_entry());
    interrupts_off();
    // Values unlike the starting ones checked at the end (0, 1 and 2), so that a field left alone
    // by power-on would show.
    serial_state.rx_count = 77;
    serial_state.enabled = 0;
    serial_state.carrier_watch = 0;
    m().run_for(1'000'000'000);

    sim::Config config;
    config.power_on_divisor = 0;
    sim::power_on(config);
    EXPECT_EQ(m().now(), 0u);
    EXPECT_EQ(m().trace().size(), 0u);
    EXPECT_TRUE(m().interrupts_enabled());
    sim::Uart& u = m().uart(1);
    EXPECT_EQ(u.lcr(), 0);
    EXPECT_EQ(u.mcr(), 0);
    EXPECT_EQ(u.ier(), 0);
    EXPECT_EQ(u.divisor(), 0);
    // 0x60 is transmitter holding register and shift register both empty; 0x01 in the next check
    // is no interrupt pending.
    EXPECT_EQ(u.lsr(), 0x60);
    EXPECT_EQ(u.iir(), 0x01);
    EXPECT_EQ(u.msr() & 0x0F, 0);  // no delta from the modem's CTS and DSR
    EXPECT_EQ(m().pic().imr(), 0xB8);
    EXPECT_EQ(m().vector(0x0C).segment, 0xF000);
    EXPECT_EQ(serial_state.rx_count, 0);
    EXPECT_EQ(serial_state.enabled, 1);
    EXPECT_EQ(serial_state.carrier_watch, 2);
}

TEST(SimMachine, ModemOnCom1HearsDtrAndBytesAndAnswersAtTheLineRate) {
    sim::power_on();  // the modem on COM1, 9600 8N1 after power-on with LCR 3
    port_out(0x3FB, 0x03);
    port_out(0x3FC, 0x01);  // DTR on
    ASSERT_NE(m().modem(), nullptr);
    EXPECT_TRUE(m().modem()->dtr());
    port_out(0x3F8, 'A');
    // The write has already charged its own port cost to the clock, so that is taken off to get
    // the moment the byte was written.
    const uint64_t written = m().now() - m().config().costs.port_ns;
    m().run_for(5'000'000);
    const auto rx = m().trace().of({sim::Kind::Rx});
    ASSERT_EQ(rx.size(), 1u);
    EXPECT_EQ(rx[0].value, 'A');  // the echo
    // A character of 10 bits at 9600 baud lasts 1,041,666 ns: one for the byte going out and one
    // for its echo coming back.
    EXPECT_EQ(rx[0].time_ns, written + 2 * 1'041'666);
    EXPECT_EQ(port_in(0x3FE), 0x30);  // CTS, DSR; no carrier
}

TEST(SimMachine, ModemCarrierDrivesDcd) {
    sim::Config config;
    config.carrier = true;
    sim::power_on(config);
    // 0xB0 is DCD, DSR and CTS (80 + 20 + 10). Reading the modem status register also clears its
    // delta bits, so the next read shows only what changed since.
    EXPECT_EQ(port_in(0x3FE), 0xB0);
    m().modem()->set_carrier(false);
    EXPECT_EQ(port_in(0x3FE), 0x38);  // DCD off, with its delta
}

TEST(SimMachine, ScheduledActionRunsWhenTheClockReachesItsTime) {
    sim::Config config;
    config.modem_com = 0;
    config.lines[0].dcd = true;
    sim::power_on(config);
    m().at(10'000'000, [] { m().uart(1).set_dcd(false); });
    // One nanosecond before the action is due, the carrier must still be on.
    run_until(10'000'000 - 1);
    EXPECT_EQ(m().uart(1).msr() & 0x80, 0x80);
    run_until(10'000'000);
    EXPECT_EQ(m().uart(1).msr() & 0x88, 0x08);  // DCD off, its delta set
}

TEST(SimMachine, ProgramEndAddsTheModemsHookStateAndTheExitCode) {
    struct EndCase {
        int modem_com;
        std::vector<std::string> last;
    };
    // With a modem, its hook state comes between the program's last output and the exit code.
    // Without one, the line feed ending the usage screen comes directly before the exit.
    const EndCase cases[] = {{1, {"modem on-hook", "exit 0"}}, {0, {"console 0a", "exit 0"}}};
    for (const EndCase& c : cases) {
        sim::Config config;
        config.modem_com = c.modem_com;
        sim::power_on(config);
        EXPECT_EQ(sim::run_program(kavrel_main, ""), 0);  // the usage screen
        EXPECT_EQ(m().exit_code(), 0);
        const auto& events = m().trace().events();
        // Guards the size() - 2 index below, which would wrap round on a shorter trace.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(
            (std::vector<std::string>{events[events.size() - 2].body(), events.back().body()}),
            c.last);
    }
}

}  // namespace
