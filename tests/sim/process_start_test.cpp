// Every program on the simulated PC starts as DOS starts it: with its static
// data zeroed, whatever an earlier run in the same process left there.
#include <gtest/gtest.h>

#include <string>

#include "examples/rxtest/rxtest.h"
#include "sim/machine.h"

namespace {

sim::Machine& pc() { return sim::machine(); }

// COM1 on a line with CTS, DSR and, unless `carrier` is false, DCD on; no
// modem.  RXTEST is stopped after a virtual second at most.
void power_on(bool carrier = true) {
    sim::Config config;
    config.modem_com = 0;
    config.time_limit_ns = 1'000'000'000;
    config.lines[0].cts = config.lines[0].dsr = true;
    config.lines[0].dcd = carrier;
    sim::power_on(config);
}

TEST(ProcessStart, RxtestAfterACarrierLossStartsWithItsCarrierFlagClear) {
    // First run: the carrier goes while RXTEST waits for its bytes.
    power_on();
    pc().at(5'000'000, [] { pc().uart(1).set_dcd(false); });
    EXPECT_EQ(sim::run_program(rxtest_main, " 1 115200 0 9 0"), 0);
    EXPECT_EQ(pc().console(), "CARRIER LOST\r\n");

    // Second run in the same process, the carrier present: it takes its
    // nine bytes ("123456789": CRC-32 CBF43926) instead of ending at once.
    power_on();
    pc().at(5'000'000, [] { pc().uart(1).send("123456789"); });
    EXPECT_EQ(sim::run_program(rxtest_main, " 1 115200 0 9 0"), 0);
    EXPECT_EQ(pc().console(), "9 CBF43926\r\n");
}

}  // namespace
