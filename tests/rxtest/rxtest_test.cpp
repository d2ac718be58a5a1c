// RXTEST on the simulated PC where the port has no controller.  Its runs
// against a streaming peer are kavrel-sim's (tests/tools/) and DOSBox's
// (tests/e2e/rx_flow_test.py).
#include "examples/rxtest/rxtest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/machine.h"

namespace {

sim::Machine& pc() { return sim::machine(); }

// Nothing answers at the port's address: RXTEST says so on one line and
// ends at once with errorlevel 1, after the one read that told it, instead
// of waiting for bytes that cannot come.
TEST(Rxtest, NoControllerAtThePortIsSaidAtOnce) {
    struct Case {
        int com;
        const char* read;
    } cases[] = {{1, "in 3fa ff"}, {2, "in 2fa ff"}, {4, "in 2ea ff"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.com);
        sim::Config config;
        config.modem_com = 0;
        config.kinds[c.com - 1] = sim::UartKind::Absent;
        config.time_limit_ns = 1'000'000'000;
        sim::power_on(config);
        const std::string tail = " " + std::to_string(c.com) + " 115200 2 9 0";
        try {
            EXPECT_EQ(sim::run_program(rxtest_main, tail), 1);
        } catch (const sim::TimeLimit&) {
            ADD_FAILURE() << "RXTEST still waited after a virtual second";
        }
        EXPECT_EQ(pc().console(), "No serial port at COM" + std::to_string(c.com) + "\r\n");
        EXPECT_EQ(pc().trace().bodies(
                      {sim::Kind::In, sim::Kind::Out, sim::Kind::GetVec, sim::Kind::SetVec}),
                  std::vector<std::string>{c.read});
    }
}

}  // namespace
