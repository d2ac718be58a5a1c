// KAVREL's command driver on the simulated PC: the command line, the usage
// screen, the carrier message, the off-hook sequence and its pauses, the
// finish step, and the console's failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "driver/driver.h"
#include "serial/serial.h"
#include "sim/hayes_modem.h"
#include "sim/machine.h"

namespace {

using Lines = std::vector<std::string>;

constexpr uint64_t TICK_NS = 54925494;  // 3600 s / 65536 ticks

// Compared byte for byte with the console, so spelling, blanks and the leading CR LF all count.
// ConsoleFailureStopsTheUsageScreen also cuts prefixes from it.
const std::string USAGE =
    "\r\n"
    "KAVREL 1.0\r\n"
    "Compiled on September 29, 1992\r\n"
    "\r\n"
    "KAVREL will detect if the modem CARRIER signal\r\n"
    "is LOW, and if so will place the moden in the\r\n"
    "'off-hook' or 'busy' state.\r\n"
    "\r\n"
    "Usage:\r\n"
    "KAVREL port speed\r\n"
    "Example: KAVREL 1 38400\r\n";

// 31 bytes: 29 of text, then CR as the 30th and LF as the 31st. The console failure tests count
// positions in it.
const std::string CARRIER_MESSAGE = "No Carrier... Make modem busy\r\n";
// Ten bytes, four for AT with CR LF and six for ATH1 with CR LF; the pause test waits for exactly
// ten transmitted bytes.
const std::string OFF_HOOK = "AT\r\nATH1\r\n";

class Driver : public ::testing::Test {
protected:
    // COM1 has the Hayes modem; COM2 to COM4 have nothing but CTS and DSR.
    sim::Config config(bool carrier = false) {
        sim::Config c;
        c.carrier = carrier;
        for (sim::LineInputs& line : c.lines) line.cts = line.dsr = true;
        return c;
    }
    // Powers the PC on afresh before the program starts, so a test can call it in a loop and find
    // just the last run's console, trace and registers afterwards. Whatever a test wants to change
    // must be in the configuration beforehand.
    uint8_t run(const std::string& tail, const sim::Config& c) {
        sim::power_on(c);
        return sim::run_program(kavrel_main, tail);
    }
    uint8_t run(const std::string& tail, bool carrier = false) {
        return run(tail, config(carrier));
    }

    sim::Machine& pc() { return sim::machine(); }
    const sim::Trace& trace() { return pc().trace(); }
    // Counts port reads and writes and the reading or setting of interrupt vectors. Console output
    // does not count, so a run that shows the usage screen can still give false.
    bool touched_hardware() {
        return !trace()
                    .of({sim::Kind::In, sim::Kind::Out, sim::Kind::GetVec, sim::Kind::SetVec})
                    .empty();
    }
    std::string sent(int com = 1) {
        std::string out;
        for (const sim::LineByte& b : pc().uart(com).sent()) out += static_cast<char>(b.byte);
        return out;
    }
};

TEST_F(Driver, NoCarrierPrintsTheMessageSendsTheSequenceAndLeavesTheModemBusy) {
    EXPECT_EQ(run(" 1 2400"), 0);
    EXPECT_EQ(pc().console(), CARRIER_MESSAGE);
    EXPECT_EQ(sent(), OFF_HOOK);
    EXPECT_TRUE(pc().modem_off_hook());

    // The message comes before the first byte; every byte is followed by a
    // pause of 2 to 3 tick periods, the last one included, then the close.
    const std::vector<sim::Event> all = trace().events();
    std::vector<uint64_t> thr_times;
    uint64_t last_console = 0, close_start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const sim::Event& e = all[i];
        if (e.kind == sim::Kind::Console) last_console = e.time_ns;
        // Port 3F8h also takes the low divisor byte while the divisor latch is open. Demanding
        // earlier console output leaves out the write made when the port is opened, and stopping
        // at ten leaves out the one made by the close.
        if (e.kind == sim::Kind::Out && e.port == 0x3F8 && thr_times.size() < 10 && e.time_ns > 0 &&
            last_console != 0) {
            thr_times.push_back(e.time_ns);
        }
        // The vector is also set when the port is opened; waiting for the tenth byte picks the
        // setting that belongs to the close.
        if (e.kind == sim::Kind::SetVec && thr_times.size() == 10) close_start = e.time_ns;
    }
    ASSERT_EQ(thr_times.size(), 10u);
    EXPECT_LT(last_console, thr_times[0]);
    // Added as an eleventh time, so that the loop also measures the pause between the last byte
    // and the close.
    thr_times.push_back(close_start);
    for (size_t i = 1; i < thr_times.size(); ++i) {
        const uint64_t gap = thr_times[i] - thr_times[i - 1];
        // A wait for three tick changes can begin anywhere within a tick, so the first change
        // comes after anything up to one period and the other two take a full period each. That
        // gives 109.85 to 164.78 ms; the extra 1 ms above allows for the code between two writes.
        EXPECT_GE(gap, 2 * TICK_NS) << "pause " << i;
        EXPECT_LE(gap, 3 * TICK_NS + 1000000) << "pause " << i;
    }
    // Collects by time, without the limit of ten, so a surplus byte sent before the close would
    // show up in the comparison.
    const Lines thr = [&] {
        Lines out;
        for (const sim::Event& e : all) {
            if (e.kind == sim::Kind::Out && e.port == 0x3F8 && e.time_ns >= thr_times[0] &&
                e.time_ns < close_start) {
                out.push_back(e.body());
            }
        }
        return out;
    }();
    EXPECT_EQ(thr, (Lines{"out 3f8 41", "out 3f8 54", "out 3f8 0d", "out 3f8 0a", "out 3f8 41",
                          "out 3f8 54", "out 3f8 48", "out 3f8 31", "out 3f8 0d", "out 3f8 0a"}));
}

TEST_F(Driver, NoCarrierClosesWithDtrKeptOnAndEverythingElseRestored) {
    run(" 1 2400");
    // After the sequence: DTR set in the saved and the live MCR, then the
    // close sequence with the saved MCR (0 at power-on) plus DTR, the FIFO
    // as found (off), and the IMR bit as found (masked) last.
    const Lines tail = [&] {
        // Console, tick and exit events are filtered out, so the twenty entries are hardware steps
        // and interrupt flag changes. The subtraction needs at least twenty of them.
        Lines all = trace().bodies(
            {sim::Kind::In, sim::Kind::Out, sim::Kind::SetVec, sim::Kind::Cli, sim::Kind::Sti});
        return Lines(all.end() - 20, all.end());
    }();
    // MCR 0Bh is DTR, RTS and OUT2, so DTR was already on. IMR A8h becomes B8h by setting bit 4,
    // which masks IRQ 4, before its vector 0Ch is put back. LSR 60h means that the transmitter is
    // completely empty. LCR 80h opens the divisor latch for 000Ch, and LCR 00h closes it again.
    EXPECT_EQ(tail, (Lines{"in 3fc 0b",  "out 3fc 0b", "sti",        "cli",        "in 21 a8",
                           "out 21 b8",  "sti",        "in 3fd 60",  "setvec 0c",  "out 3f9 00",
                           "out 3fc 01", "out 3fb 80", "out 3f8 0c", "out 3f9 00", "out 3fb 00",
                           "out 3fa 00", "cli",        "in 21 b8",   "out 21 b8",  "sti"}));
    EXPECT_TRUE(pc().uart(1).dtr_out());
    EXPECT_FALSE(pc().uart(1).rts_out());
    EXPECT_EQ(pc().uart(1).ier(), 0x00);
    // 12 is the divisor found at power-on; 2400 bit/s needs 115200 / 2400 = 48, so this shows that
    // the old one came back.
    EXPECT_EQ(pc().uart(1).divisor(), 12);
    EXPECT_EQ(pc().pic().imr(), 0xB8);
    EXPECT_EQ(pc().vector(0x0C).offset, sim::Machine::bios_vector(0x0C).offset);
    EXPECT_EQ(pc().vector(0x0C).segment, sim::Machine::bios_vector(0x0C).segment);
}

TEST_F(Driver, CarrierPresentPrintsAndSendsNothingAndRestoresMcrExactly) {
    EXPECT_EQ(run(" 1 2400", /*carrier=*/true), 0);
    EXPECT_EQ(pc().console(), "");
    EXPECT_EQ(sent(), "");
    // With a carrier DTR is not forced on: the MCR returns to 0, where the run without a carrier
    // leaves 01h.
    EXPECT_EQ(pc().uart(1).mcr(), 0x00);
    EXPECT_EQ(pc().uart(1).lcr(), 0x00);
    EXPECT_EQ(pc().uart(1).divisor(), 12);
    EXPECT_EQ(pc().vector(0x0C).offset, sim::Machine::bios_vector(0x0C).offset);
    const std::vector<sim::Event> exits = trace().of({sim::Kind::Exit});
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].value, 0);
}

TEST_F(Driver, UsageScreenTouchesNoHardware) {
    // A blank must follow the port: " 1" gets the screen, while " 1 " opens COM1 with speed 0. A
    // tab after the port does not serve as that blank. The last tail has its length spelled out
    // because the NUL would otherwise end it.
    const std::string tails[] = {
        "",      " ",        "     ",     " 1",        "1",
        " COM1", " 1\t2400", "\t1\t2400", " 1\r 2400", std::string(" 1\0 2400", 8)};
    for (const std::string& tail : tails) {
        EXPECT_EQ(run(tail), 0) << tail;
        EXPECT_EQ(pc().console(), USAGE) << tail;
        EXPECT_FALSE(touched_hardware()) << tail;
    }
}

TEST_F(Driver, ConversionErrorsEndSilentlyWithoutTouchingTheHardware) {
    // The value is rounded before its range is checked: 32767.5 becomes 32768 and -32768.6 becomes
    // -32769, both outside 16 bits, and 2147483647.5 leaves 32 bits. A % limits a speed to 16 bits
    // too, so 38400% fails. Port 5 alone would bring the usage screen; with 38400% the conversion
    // error wins.
    const char* tails[] = {" 1 38400%",      " 70000 2400",     " 1 3000000000", " 32767.5 2400",
                           " -32768.6 2400", " 1 2147483647.5", " 1 1E400",      " 1.5% 2400",
                           " 1 3.5%",        " 5 38400%",       " x 1D309"};
    for (const char* tail : tails) {
        EXPECT_EQ(run(tail), 0) << tail;
        EXPECT_EQ(pc().console(), "") << tail;
        EXPECT_FALSE(touched_hardware()) << tail;
    }
}

struct CommandCase {
    const char* tail;
    uint16_t base;  // 0: the layer was switched off
    int32_t speed;  // 0: line format and divisor left alone
};

TEST_F(Driver, CommandLineGivesPortAndSpeed) {
    // Halves round to the even neighbour, so 1.5 and 2.5 both mean COM2. Blanks inside a number
    // are skipped, which makes "38 400" 38400, and text after the number is ignored. A base
    // address may stand in place of the port number.
    const CommandCase cases[] = {
        {" 1 2400", 0x3F8, 2400},     {" 1 ", 0x3F8, 0},
        {" 1    2400", 0x3F8, 2400},  {" 1 38 400", 0x3F8, 38400},
        {" 1 38400 N", 0x3F8, 38400}, {" 1 75", 0x3F8, 75},
        {" 1 115200", 0x3F8, 115200}, {" 1.5 2400", 0x2F8, 2400},
        {" 2.5 2400", 0x2F8, 2400},   {" 1 38400&", 0x3F8, 38400},
        {" 1 38400#", 0x3F8, 38400},  {" 1 0", 0x3F8, 0},
        {" 3 9600", 0x3E8, 9600},     {" 4 9600", 0x2E8, 9600},
        {" &H2F8 2400", 0x2F8, 2400}, {" &h3f8 2400", 0x3F8, 2400},
        {" &H3E8 300", 0x3E8, 300},   {" &H2E8 300", 0x2E8, 300},
        {"\t1 2400", 0x3F8, 2400},    {"   2 1200   ", 0x2F8, 1200},
        {" 1 2400.4", 0x3F8, 2400},   {" 1 96E2", 0x3F8, 9600},
        {" 1 +2400", 0x3F8, 2400},
    };
    for (const CommandCase& c : cases) {
        // With a carrier there is no message and no off-hook sequence, so the trace holds little
        // besides the opening and closing of the port.
        run(c.tail, /*carrier=*/true);
        EXPECT_EQ(serial_state.enabled, 1) << c.tail;
        EXPECT_EQ(serial_state.base_port, c.base) << c.tail;
        EXPECT_EQ(serial_state.saved_speed, c.speed) << c.tail;
        const std::vector<sim::Event> writes = trace().of({sim::Kind::Out});
        // The line control register is at base + 3. Speed 0 must leave it alone in the close as
        // well as in the opening, since the whole run is searched.
        const bool lcr_touched =
            std::any_of(writes.begin(), writes.end(),
                        [&](const sim::Event& e) { return e.port == c.base + 3; });
        EXPECT_EQ(lcr_touched, c.speed != 0) << c.tail;
    }
}

TEST_F(Driver, PortZeroFromTextSwitchesTheLayerOffAndDoesNothing) {
    // Text without a leading number counts as 0, and 0.5 rounds to the even 0. Unlike a refused
    // port, this prints nothing.
    const char* tails[] = {" COM1 2400", " com1 2400", " 0.5 2400", " 0 2400", " &HZ 2400"};
    for (const char* tail : tails) {
        EXPECT_EQ(run(tail), 0) << tail;
        EXPECT_EQ(serial_state.enabled, 0) << tail;
        EXPECT_EQ(pc().console(), "") << tail;
        EXPECT_FALSE(touched_hardware()) << tail;
    }
}

// 1016 is 3F8h, but 1016.6 rounds to 1017, which is 3F9h and no base address.
TEST_F(Driver, PortsWithoutAKnownLineAreRefusedWithTheUsageScreen) {
    // Any other base address would hook line 0, the timer's.
    const char* tails[] = {" 5 2400",      " -1 2400",    " &H300 2400",
                           " 1016.6 2400", " 32767 2400", " &H3F9 2400"};
    for (const char* tail : tails) {
        EXPECT_EQ(run(tail), 0) << tail;
        EXPECT_EQ(pc().console(), USAGE) << tail;
        EXPECT_FALSE(touched_hardware()) << tail;
        EXPECT_EQ(pc().vector(0x08).offset, sim::Machine::bios_vector(0x08).offset) << tail;
    }
}

TEST_F(Driver, TailIsNeverReadPastItsSize) {
    // 127 bytes, no CR: the last word ends at the area's end.
    std::string tail = " 1 " + std::string(124, '0');
    // The zeros before it add nothing to the value, so the speed is 110 just when reading stops
    // exactly at the last byte: one digit fewer gives 11, and a further digit would give a larger
    // number.
    tail.replace(tail.size() - 3, 3, "110");
    EXPECT_EQ(tail.size(), 127u);
    run(tail, /*carrier=*/true);
    EXPECT_EQ(serial_state.saved_speed, 110);
}

// The divisor is 115200 / speed without its fraction, so 115201 gives 0 and 1 gives 115200.
// Skipped blanks turn "38400 8" into 384008 and "9600 E2" into 960000. &HFFFF is the 16-bit -1; as
// 65535 it would give divisor 1 and pass.
TEST_F(Driver, SpeedsWithoutASixteenBitDivisorShowTheUsageScreenAndTouchNothing) {
    // Divisor 0 (above 115200, negative) or above 65535 (speed 1).
    const char* tails[] = {" 1 230400", " 1 115201", " 1 38400 8", " 1 9600 E2",    " 1 1",
                           " 1 -2400",  " 1 -1",     " 1 &HFFFF",  " 2 2147483647", " 1 1.4"};
    for (const char* tail : tails) {
        EXPECT_EQ(run(tail), 0) << tail;
        EXPECT_EQ(pc().console(), USAGE) << tail;
        EXPECT_FALSE(touched_hardware()) << tail;
        EXPECT_EQ(sent(), "") << tail;
    }
}

// These divisors fit 16 bits (speed 2 gives 57600), so the lower limit itself is what refuses
// them. 74.5 rounds to the even 74 and &H4A is 74, whereas 74.6 becomes 75 and is accepted by the
// next test.
TEST_F(Driver, SpeedsTooSlowForThePausesShowTheUsageScreenAndTouchNothing) {
    // Below 75 bit/s a character can outlast the three ticks after a byte,
    // and the off-hook sequence would go out broken after the message.
    const char* tails[] = {" 1 2", " 1 50", " 1 61", " 1 74", " 1 74.5", " 1 &H4A"};
    for (const char* tail : tails) {
        EXPECT_EQ(run(tail), 0) << tail;
        EXPECT_EQ(pc().console(), USAGE) << tail;
        EXPECT_FALSE(touched_hardware()) << tail;
    }
}

TEST_F(Driver, SlowestSpeedsSendTheWholeSequenceAfterTheMessage) {
    const char* tails[] = {" 1 75", " 1 74.6"};  // 74.6 rounds up to the lowest
    for (const char* tail : tails) {
        EXPECT_EQ(run(tail), 0) << tail;
        EXPECT_EQ(pc().console(), CARRIER_MESSAGE) << tail;
        EXPECT_EQ(sent(), OFF_HOOK) << tail;
        EXPECT_TRUE(pc().modem_off_hook()) << tail;
        EXPECT_EQ(pc().uart(1).tx_garbled(), 0u) << tail;
    }
}

TEST_F(Driver, MissingControllerShowsTheUsageScreenAfterOneRead) {
    // The one read is of base + 2, the interrupt identification register, where an absent chip
    // gives FFh. It must come before any write or vector access, and with speed 0 too.
    struct Case {
        const char* tail;
        int com;
        const char* read;
    } cases[] = {
        {" 2 2400", 2, "in 2fa ff"}, {" 1 2400", 1, "in 3fa ff"}, {" 4 0", 4, "in 2ea ff"}};
    for (const Case& c : cases) {
        sim::Config cfg = config();
        cfg.kinds[c.com - 1] = sim::UartKind::Absent;
        EXPECT_EQ(run(c.tail, cfg), 0) << c.tail;
        EXPECT_EQ(pc().console(), USAGE) << c.tail;
        EXPECT_EQ(
            trace().bodies({sim::Kind::In, sim::Kind::Out, sim::Kind::GetVec, sim::Kind::SetVec}),
            (Lines{c.read}))
            << c.tail;
    }
}

TEST_F(Driver, DeviceErrorDuringTheMessageSendsNothingButRestoresThePort) {
    sim::Config c = config();
    // The byte with this number fails and does not appear, so four bytes of the message remain.
    c.console_error_at = 5;
    run(" 1 2400", c);
    EXPECT_EQ(pc().console(), CARRIER_MESSAGE.substr(0, 4));
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(pc().uart(1).mcr(), 0x00);
    EXPECT_EQ(pc().vector(0x0C).offset, sim::Machine::bios_vector(0x0C).offset);
    EXPECT_EQ(pc().exit_code(), 0);
}

TEST_F(Driver, DeviceErrorDuringTheCrLfSendsNothing) {
    sim::Config c = config();
    c.console_error_at = 31;  // the LF after the message
    run(" 1 2400", c);
    EXPECT_EQ(pc().console(), CARRIER_MESSAGE.substr(0, 30));
    EXPECT_EQ(sent(), "");
}

TEST_F(Driver, BreakDuringTheMessageGoesToTheFinishStep) {
    sim::Config c = config();
    // The byte at which the break comes still appears, so ten bytes remain, not nine as with a
    // device error.
    c.break_at = 10;
    run(" 1 2400", c);
    EXPECT_EQ(pc().console(), CARRIER_MESSAGE.substr(0, 10));
    EXPECT_EQ(sent(), "");
    // Bit 4 is IRQ 4, COM1's line: masked again although the message was cut short.
    EXPECT_EQ(pc().pic().imr() & 0x10, 0x10);
    EXPECT_EQ(pc().vector(0x0C).offset, sim::Machine::bios_vector(0x0C).offset);
}

TEST_F(Driver, ConsoleFailureStopsTheUsageScreen) {
    struct Case {
        // 0 means that this kind of failure does not occur. An error at byte 3 leaves two bytes, a
        // break at byte 3 leaves three.
        unsigned error_at, break_at;
        size_t written;
    } cases[] = {{1, 0, 0}, {3, 0, 2}, {0, 3, 3}, {0, 1, 1}};
    for (const Case& k : cases) {
        sim::Config c = config();
        c.console_error_at = k.error_at;
        c.break_at = k.break_at;
        EXPECT_EQ(run("", c), 0);
        EXPECT_EQ(pc().console(), USAGE.substr(0, k.written));
    }
}

TEST_F(Driver, ConsoleWritePassesBytesUnchanged) {
    sim::power_on(config());
    // Bytes that other ways of writing would treat specially: NUL ends a C string, '$' ends the
    // text of DOS function 09h, and 1Ah marks the end of a text file.
    const char bytes[] = {'a', 0, '\xff', '\x1a', '$', '\r'};
    EXPECT_TRUE(console_write(CountedText{sizeof bytes, bytes}));
    EXPECT_TRUE(console_write(CountedText{0, bytes}));
    EXPECT_EQ(pc().console(), std::string(bytes, sizeof bytes));
}

TEST_F(Driver, WaitTicksCountsChangesAcrossTheWrap) {
    // From FFFEh three changes lead through FFFFh and 0 to 1 in the low word, so a wait that
    // compared with start + count without wrapping would go wrong.
    struct Case {
        uint32_t start;
        uint16_t count;
    } cases[] = {{0xFFFE, 3}, {0xFFFF, 1}, {0x1FFFF, 2}, {100, 3}};
    for (const Case& k : cases) {
        sim::Config c = config();
        c.tick_start = k.start;
        // Starts in the middle of a tick, so that the count read into before is still current when
        // the wait takes its first reading.
        c.tick_phase_ns = TICK_NS / 2;
        sim::power_on(c);
        const uint32_t before = pc().ticks();
        wait_ticks(k.count);
        EXPECT_EQ(pc().ticks() - before, k.count) << k.start;
    }
}

TEST_F(Driver, WaitTicksOfZeroReadsNoTicks) {
    sim::Config c = config();
    c.trace_every_tick_read = true;
    sim::power_on(c);
    const uint64_t before = pc().now();
    wait_ticks(0);
    // Not even one poll may happen, because polling costs simulated time.
    EXPECT_EQ(pc().now(), before);
    EXPECT_TRUE(trace().of({sim::Kind::Ticks}).empty());
}

TEST_F(Driver, WaitLastsBetweenNMinusOneAndNTickPeriods) {
    // The three phases, 0, a third of a tick and 10 us short of a whole one, reach both ends of
    // the range: the first tick change comes almost a full period after the start or almost at
    // once.
    for (uint64_t phase : {uint64_t{0}, TICK_NS / 3, TICK_NS - 10000}) {
        sim::Config c = config();
        c.tick_phase_ns = phase;
        sim::power_on(c);
        const uint64_t before = pc().now();
        wait_ticks(3);
        const uint64_t took = pc().now() - before;
        EXPECT_GE(took + 100000, 2 * TICK_NS) << phase;
        EXPECT_LE(took, 3 * TICK_NS + 100000) << phase;  // polling costs a few us
    }
}

// Random command tails: the program never crashes or hangs, always exits
// with 0, and touches the hardware only when it opened a port.
TEST_F(Driver, RandomCommandTailsAlwaysFinishCleanly) {
    // The fixed seed gives the same 600 tails in each run of the test, so a failure can be
    // repeated.
    std::mt19937 random(20261222);
    const std::string alphabet = "0123456789  &HhOo+-.EeDd%!#&\t,xX";
    for (int run_index = 0; run_index < 600; ++run_index) {
        std::string tail;
        const int length = static_cast<int>(random() % 127);
        for (int i = 0; i < length; ++i) {
            // About one character in eight is an arbitrary byte, NUL and CR included; the others
            // come from the characters that numbers are written with, so that many tails get as
            // far as the conversion.
            tail += random() % 8 == 0 ? static_cast<char>(random() % 256)
                                      : alphabet[random() % alphabet.size()];
        }
        sim::Config c = config(random() % 2 == 0);
        c.costs.tick_ns = 2000000;  // fewer polls per tick: keeps the run short
        run(tail, c);
        ASSERT_EQ(pc().exit_code(), 0) << tail;
        // Has to reflect this run and not an earlier tail: it decides whether the hardware must be
        // untouched or must have its vector and interrupt mask back.
        if (!serial_state.configured) {
            ASSERT_FALSE(touched_hardware()) << tail;
        } else {
            ASSERT_EQ(
                pc().vector(serial_state.vector_number).offset,
                sim::Machine::bios_vector(static_cast<uint8_t>(serial_state.vector_number)).offset);
            ASSERT_EQ(pc().pic().imr() & serial_state.irq_mask, serial_state.irq_mask) << tail;
        }
        // No console failure is configured here, so a text must appear whole or not at all.
        const std::string out = pc().console();
        ASSERT_TRUE(out.empty() || out == USAGE || out == CARRIER_MESSAGE) << tail;
    }
}

}  // namespace
