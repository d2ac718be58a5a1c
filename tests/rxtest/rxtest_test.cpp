// RXTEST on the simulated PC: its command line, and a port without a
// controller.  Its runs against a streaming peer are kavrel-sim's
// (tests/tools/) and DOSBox's (tests/e2e/rx_flow_test.py).
#include "examples/rxtest/rxtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "tests/support/no_serial_port.h"

namespace {

void power_on() {
    sim::Config config;
    config.modem_com = 0;
    config.time_limit_ns = 3'000'000'000;
    for (sim::LineInputs& line : config.lines) line.cts = line.dsr = line.dcd = true;
    sim::power_on(config);
}

std::vector<std::string> port_accesses() {
    return sim::machine().trace().bodies({sim::Kind::In, sim::Kind::Out});
}

// A word out of its range, or a word too few or too many: the usage line,
// errorlevel 1, and no port touched.  Speed 1 would need a divisor of
// 115200, which the divisor latch's 16 bits cannot hold.
TEST(Rxtest, WrongCommandLinesGiveTheUsageAndErrorlevelOne) {
    const char* bad[] = {"",
                         " 1 115200 2 100",
                         " 1 115200 2 100 0 0",
                         " 0 115200 2 100 0",
                         " 5 115200 2 100 0",
                         " 1 1 2 100 0",
                         " 1 49 2 100 0",
                         " 1 115201 2 100 0",
                         " 1 115200 4 100 0",
                         " 1 115200 2 -1 0",
                         " 1 115200 2 2147483648 0",
                         " 1 115200 2 100 65536"};
    for (const char* tail : bad) {
        SCOPED_TRACE(tail);
        power_on();
        try {
            EXPECT_EQ(sim::run_program(rxtest_main, tail), 1);
        } catch (const sim::TimeLimit&) {
            ADD_FAILURE() << "RXTEST took the line and waited for its count";
        }
        EXPECT_EQ(sim::machine().console(), "Usage: RXTEST port speed handshake count pause\r\n");
        EXPECT_TRUE(port_accesses().empty());
    }
}

// The lowest speed it takes, 50 bit/s, sets divisor 2304 (DLL 00, DLM 09);
// with a count of 0 the run ends with its result line once "DONE" is out.
TEST(Rxtest, FiftyBitsASecondIsTheLowestSpeed) {
    power_on();
    EXPECT_EQ(sim::run_program(rxtest_main, " 1 50 0 0 0"), 0);
    EXPECT_EQ(sim::machine().console(), "0 00000000\r\n");
    const std::vector<std::string> accesses = port_accesses();
    const std::vector<std::string> divisor = {"out 3f8 00", "out 3f9 09"};
    EXPECT_NE(std::search(accesses.begin(), accesses.end(), divisor.begin(), divisor.end()),
              accesses.end());
}

// Nothing answers at the port's address: RXTEST says so on one line and
// ends at once with errorlevel 1, after the one read that told it, instead
// of waiting for bytes that cannot come.
TEST(Rxtest, NoControllerAtThePortIsSaidAtOnce) {
    expect_no_serial_port_said_at_once("RXTEST", rxtest_main, "115200 2 9 0");
}

}  // namespace
