// RXTEST on the simulated PC where the port has no controller.  Its runs
// against a streaming peer are kavrel-sim's (tests/tools/) and DOSBox's
// (tests/e2e/rx_flow_test.py).
#include "examples/rxtest/rxtest.h"

#include <gtest/gtest.h>

#include "tests/support/no_serial_port.h"

namespace {

// Nothing answers at the port's address: RXTEST says so on one line and
// ends at once with errorlevel 1, after the one read that told it, instead
// of waiting for bytes that cannot come.
TEST(Rxtest, NoControllerAtThePortIsSaidAtOnce) {
    expect_no_serial_port_said_at_once("RXTEST", rxtest_main, "115200 2 9 0");
}

}  // namespace
