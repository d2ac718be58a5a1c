// TERM on the simulated PC: keys typed at the console or read from a file
// reach the modem and its answer is shown, arrivals are shown as they are,
// keys go in order (none before the start's ticks, Esc and keys without a
// character left out, none lost while the line is slower than a file), a
// held line and one that never goes quiet still end on Esc, the end of
// the input ends it too, the port is given back, and the command line.
#include "examples/term/term.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/serial.h"
#include "sim/machine.h"
#include "tests/support/no_serial_port.h"

namespace {

constexpr uint64_t MS = 1'000'000;
constexpr uint64_t TICK_NS = 54'925'494;  // 3600 s / 65536, near enough
const std::string READY = "TERM: Esc ends\r\n";

sim::Machine& pc() { return sim::machine(); }
sim::Keyboard& keyboard() { return pc().keyboard(); }

// A PC whose COM1 has the Hayes modem (`modem`), or a plain line with DCD,
// DSR and CTS (`cts`) on.
void power_on(bool modem, bool cts = true) {
    sim::Config config;
    config.time_limit_ns = 30'000 * MS;
    if (!modem) {
        config.modem_com = 0;
        config.lines[0] = sim::LineInputs{cts, true, false, true};
    }
    sim::power_on(config);
}

// Runs TERM; the exit code, or -1 when it never ended.
int run(const std::string& tail) {
    try {
        return sim::run_program(term_main, tail);
    } catch (const sim::TimeLimit&) {
        return -1;
    }
}

// What left COM1 on its line.
std::string sent() {
    std::string bytes;
    for (const sim::LineByte& b : pc().uart(1).sent()) bytes += static_cast<char>(b.byte);
    return bytes;
}

// COM1, the interrupt mask and COM1's vector as after power-on.
void expect_port_given_back() {
    EXPECT_EQ(pc().uart(1).ier(), 0);
    EXPECT_EQ(pc().uart(1).mcr(), 0);
    EXPECT_EQ(pc().pic().imr(), 0xB8);
    const FarAddress vector = pc().vector(0x0C);
    const FarAddress bios = sim::Machine::bios_vector(0x0C);
    EXPECT_EQ(vector.segment, bios.segment);
    EXPECT_EQ(vector.offset, bios.offset);
}

// The sysop's use: AT&D2 to the modem, typed at the console or given in a
// file, its OK on the screen.  From a file every key is there at once, Esc
// too: TERM still waits for the answer before it ends.
TEST(Term, TheModemGetsWhatIsTypedAndItsAnswerIsShown) {
    for (sim::StandardInput input : {sim::StandardInput::Console, sim::StandardInput::File}) {
        SCOPED_TRACE(input == sim::StandardInput::File ? "file" : "console");
        power_on(true);
        keyboard().set_input(input);
        keyboard().type(500 * MS, "AT&D2\r");
        keyboard().type(3000 * MS, "\x1b");
        EXPECT_EQ(run(" 1 2400 0"), 0);
        EXPECT_EQ(pc().console(), READY + "AT&D2\r\r\nOK\r\n");
        EXPECT_EQ(sent(), "AT&D2\r");
        const std::string modem = pc().trace().text();
        EXPECT_NE(modem.find("modem command AT&D2\n"), std::string::npos) << modem;
        EXPECT_EQ(keyboard().unread(), 0u);
        EXPECT_EQ(keyboard().reads_without_key(), 0u);
        expect_port_given_back();
    }
}

// A file that ends without Esc ends TERM as Esc would, its keys sent and
// the answer shown first; a standard input that gives no keys (NUL, or the
// serial line after CTTY) ends it at once, having sent nothing.  Either
// would otherwise leave TERM waiting for an Esc that can never come.
TEST(Term, TheEndOfItsInputEndsIt) {
    power_on(true);
    keyboard().set_input(sim::StandardInput::File);
    keyboard().type(0, "AT&D2\r");
    EXPECT_EQ(run(" 1 2400 0"), 0);
    EXPECT_EQ(pc().console(), READY + "AT&D2\r\r\nOK\r\n");
    EXPECT_EQ(sent(), "AT&D2\r");
    expect_port_given_back();

    power_on(true);
    keyboard().set_input(sim::StandardInput::Device);
    keyboard().type(0, "ATH0\r");
    EXPECT_EQ(run(" 1 2400 0"), 0);
    EXPECT_EQ(pc().console(), READY);
    EXPECT_EQ(sent(), "");
    EXPECT_LT(pc().now(), 2000 * MS);
    expect_port_given_back();
}

// Every byte value is shown as it came, also one that arrives after Esc
// while TERM waits for the line to go quiet.
TEST(Term, ArrivalsAreShownAsTheyAre) {
    power_on(false);
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    pc().at(10 * MS, [&] { pc().uart(1).send(all); });
    keyboard().type(1000 * MS, "\x1b");
    pc().at(1100 * MS, [] { pc().uart(1).send("late"); });
    EXPECT_EQ(run(" 1 9600 0"), 0);
    EXPECT_EQ(pc().console(), READY + all + "late");
    EXPECT_EQ(sent(), "");
    expect_port_given_back();
}

// A file longer than the buffer at a slow speed: every key goes, in order,
// none before four tick changes after the port opened; Esc, the keys
// without a character (0 and a scan code) and what follows Esc do not.
TEST(Term, KeysGoInOrderAndNoneIsLost) {
    power_on(false);
    keyboard().set_input(sim::StandardInput::File);
    std::string text;
    for (int i = 0; i < 300; ++i) text += static_cast<char>('!' + i % 90);
    keyboard().type(0, text + "\x03" + std::string("\x00\x3b", 2) + "z\x1b" + "after");
    EXPECT_EQ(run(" 1 1200 0"), 0);
    EXPECT_EQ(sent(), text + "\x03z");
    EXPECT_EQ(keyboard().unread(), 5u);
    ASSERT_FALSE(pc().uart(1).sent().empty());
    const uint64_t character_ns = 10 * 1'000'000'000ull / 1200;
    EXPECT_GT(pc().uart(1).sent().front().time_ns, 3 * TICK_NS + character_ns);
    expect_port_given_back();
}

// A line that takes nothing (CTS held off, or an XOFF with no XON after
// it) with the buffer full: Esc behind the keys still ends TERM.
TEST(Term, AHeldLineStillEndsOnEsc) {
    struct Case {
        const char* name;
        const char* tail;
        bool cts;
        bool xoff;
    } cases[] = {{"CTS off", " 1 9600 2", false, false}, {"XOFF", " 1 9600 1", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        power_on(false, c.cts);
        if (c.xoff) pc().at(0, [] { pc().uart(1).send("\x13"); });
        keyboard().set_input(sim::StandardInput::File);
        keyboard().type(0, std::string(100, 'x') + "\x1b");
        EXPECT_EQ(run(c.tail), 0);
        EXPECT_EQ(sent(), "");
        EXPECT_EQ(pc().console(), READY);
        EXPECT_LT(pc().now(), 10'000 * MS);
        expect_port_given_back();
    }
}

// A far end that never stops sending: Esc still ends TERM, about six
// seconds later at the most (the end wait gives up on a line that does not
// go quiet).  What came before Esc is shown whole; of what came in the
// wait, what the layer's ring could hold (no handshake holds the far end).
TEST(Term, ALineThatNeverGoesQuietStillEnds) {
    power_on(false);
    std::string stream;
    for (int i = 0; i < 12000; ++i) stream += static_cast<char>('a' + i % 26);
    pc().uart(1).send(stream);  // 12.5 s at 9600 bit/s
    keyboard().type(500 * MS, "\x1b");
    EXPECT_EQ(run(" 1 9600 0"), 0);
    EXPECT_GT(pc().now(), 6'000 * MS);
    EXPECT_LT(pc().now(), 7'000 * MS);
    const std::string shown = pc().console().substr(READY.size());
    const size_t before_esc = 450;  // 480 bytes had come by then
    ASSERT_GT(shown.size(), before_esc + RX_RING_SIZE - 1);
    EXPECT_EQ(shown.substr(0, before_esc), stream.substr(0, before_esc));
    EXPECT_GT(serial_state.rx_dropped, 0);
    expect_port_given_back();
}

// The console output failing, or a break asked for while something is
// shown: the port goes back at once, exit code 1.
TEST(Term, AFailingConsoleEndsWithThePortGivenBack) {
    for (bool device_error : {false, true}) {
        SCOPED_TRACE(device_error ? "device error" : "break");
        sim::Config config;
        config.time_limit_ns = 30'000 * MS;
        (device_error ? config.console_error_at : config.break_at) = READY.size() + 2;
        sim::power_on(config);
        keyboard().type(0, "AT\r");
        EXPECT_EQ(run(" 1 2400 0"), 1);
        EXPECT_EQ(pc().console().substr(0, READY.size()), READY);
        EXPECT_LT(pc().now(), 2'000 * MS);
        expect_port_given_back();
    }
}

TEST(Term, AWrongCommandLineGivesTheUsageAndLeavesThePortAlone) {
    const char* const tails[] = {"",          " 1 2400",     " 5 2400 0", " 0 2400 0",
                                 " 1 49 0",   " 1 115201 0", " 1 2400 4", " 1 2400 -1",
                                 " a 2400 0", " 1 2400 0 x"};
    for (const char* tail : tails) {
        SCOPED_TRACE(tail);
        power_on(true);
        keyboard().type(0, "AT\r\x1b");
        EXPECT_EQ(run(tail), 1);
        EXPECT_EQ(pc().console(),
                  "Usage: TERM port speed handshake  (port 1-4, speed 50-115200, handshake 0 "
                  "none, 1 XON/XOFF, 2 RTS/CTS, 3 both; Esc ends)\r\n");
        EXPECT_TRUE(pc().trace().port_accesses().empty());
        EXPECT_EQ(keyboard().unread(), 4u);
    }
}

TEST(Term, APortWithoutAControllerIsSaidAtOnce) {
    expect_no_serial_port_said_at_once("TERM", term_main, "2400 0");
}

}  // namespace
