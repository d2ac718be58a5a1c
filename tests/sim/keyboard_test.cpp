// The simulated PC's keyboard behind key_waiting() and read_key(): keys at
// their times, standard input redirected from a file or taken by another
// device, the trace, and polling as a program's wait.
#include <gtest/gtest.h>

#include <string>

#include "hw/platform.h"
#include "serial/serial.h"
#include "sim/machine.h"

namespace {

sim::Machine& m() { return sim::machine(); }
sim::Keyboard& keyboard() { return m().keyboard(); }

void run_until(uint64_t time_ns) {
    if (time_ns > m().now()) m().run_for(time_ns - m().now());
}

// Every key that waits now, read.
std::string read_waiting() {
    std::string keys;
    while (key_waiting()) keys += static_cast<char>(read_key());
    return keys;
}

constexpr uint64_t MS = 1'000'000;

TEST(SimKeyboard, ConsoleKeysWaitFromTheirTimeInTheOrderTyped) {
    sim::power_on();
    keyboard().type(100 * MS, "AB");
    keyboard().type(50 * MS, "C");
    keyboard().type(100 * MS, "D\x1b");
    EXPECT_EQ(read_waiting(), "");
    run_until(50 * MS);
    EXPECT_EQ(read_waiting(), "C");
    run_until(100 * MS - 1);
    EXPECT_EQ(read_waiting(), "");
    run_until(100 * MS);
    EXPECT_EQ(read_waiting(), "ABD\x1b");
    EXPECT_EQ(keyboard().unread(), 0u);
    EXPECT_EQ(m().trace().of({sim::Kind::Key}).size(), 5u);
    const std::string text = m().trace().text();
    EXPECT_NE(text.find("50.0 key 43\n"), std::string::npos) << text;
    EXPECT_NE(text.find("key 1b\n"), std::string::npos) << text;
    EXPECT_EQ(keyboard().reads_without_key(), 0u);
}

TEST(SimKeyboard, RedirectedFileGivesAllItsBytesAtOnceThenNoMore) {
    sim::power_on();
    keyboard().set_input(sim::StandardInput::File);
    keyboard().type(5000 * MS, "AT\r");
    keyboard().type(0, "\x1b");  // typed first in time, so the file's first byte
    EXPECT_EQ(read_waiting(),
              "\x1b"
              "AT\r");
    run_until(6000 * MS);
    EXPECT_EQ(key_waiting(), 0);
}

TEST(SimKeyboard, AnotherDeviceOnStandardInputGivesNoKeys) {
    sim::power_on();
    keyboard().set_input(sim::StandardInput::Device);
    keyboard().type(0, "ATH0\r");
    run_until(10 * MS);
    EXPECT_EQ(key_waiting(), 0);
    EXPECT_EQ(keyboard().unread(), 5u);
    EXPECT_TRUE(m().trace().of({sim::Kind::Key}).empty());
}

TEST(SimKeyboard, PowerOnEmptiesItAndGivesTheConsoleBack) {
    sim::power_on();
    keyboard().set_input(sim::StandardInput::File);
    keyboard().type(0, "x");
    EXPECT_EQ(read_key(), 'x');
    EXPECT_EQ(read_key(), 0);  // no key: counted
    EXPECT_EQ(keyboard().reads_without_key(), 1u);
    keyboard().type(0, "y");
    sim::power_on();
    EXPECT_EQ(keyboard().input(), sim::StandardInput::Console);
    EXPECT_EQ(keyboard().unread(), 0u);
    EXPECT_EQ(keyboard().reads_without_key(), 0u);
    EXPECT_EQ(key_waiting(), 0);
}

// A program that waits for a key by asking again and again lets virtual
// time pass, and the receive interrupt is served meanwhile.
TEST(SimKeyboard, PollingForAKeyLetsTimePassAndServesInterrupts) {
    sim::Config config;
    config.modem_com = 0;
    config.lines[0] = sim::LineInputs{true, true, false, true};  // CTS, DSR, DCD on
    sim::power_on(config);
    open_port(1, DEFAULT_LINE, 8, PARITY_NONE, 9600, HANDSHAKE_NONE);
    m().at(5 * MS, [] { m().uart(1).send("OK"); });
    keyboard().type(20 * MS, "\r");
    uint64_t polls = 0;
    while (!key_waiting()) ++polls;
    EXPECT_GE(m().now(), 20 * MS);
    EXPECT_LT(m().now(), 20 * MS + m().config().costs.key_ns * 2);
    EXPECT_GT(polls, 1000u);
    EXPECT_EQ(read_key(), '\r');
    EXPECT_EQ(m().interrupts_taken(), 2u);
    ASSERT_EQ(data_waiting(), 1);
    EXPECT_EQ(read_byte(), 'O');
    close_port();
}

}  // namespace
