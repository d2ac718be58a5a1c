// YRECV on the simulated PC: Esc on the keyboard (DOS standard input) ends
// the batch as any cancel does: CAN CAN to the sender, no part of the file
// kept, one line that says so, errorlevel 1.  Other keys do nothing.
#include <gtest/gtest.h>

#include "examples/yrecv/yrecv.h"
#include "sim/disk.h"
#include "tests/yrecv/yrecv_fixture.h"

namespace {

using namespace yrecv_test;
using namespace ymodem_peer;

TEST(YrecvEscape, EscInAFileCancelsItAndKeepsNothing) {
    power_on();
    const std::vector<SentFile> files = {{"a.bin", random_bytes(30000, 81)},
                                         {"b.bin", random_bytes(100, 82)}};
    Sender sender(files);
    m().keyboard().type(300 * MS, "x\x1b");
    EXPECT_EQ(run_yrecv("1 115200 2"), 1);
    EXPECT_EQ(m().console(), "A.BIN 30000 not received: cancelled by Esc\r\n");
    EXPECT_TRUE(sender.cancelled);
    // At once: within a tick of the key (keys are looked at once a tick).
    EXPECT_LT(sender.cancel_heard_ns, 300 * MS + 2 * TICK_NS);
    expect_arrived_before(files, 0);
}

TEST(YrecvEscape, EscBeforeAnyFileEndsTheBatch) {
    power_on();
    Sender sender({{"a.bin", random_bytes(100, 83)}});
    sender.damage = [](Sender::Frame& f) { f.delay_ns = 5000 * MS; };  // a slow sender
    m().keyboard().type(1000 * MS, "\x1b");
    EXPECT_EQ(run_yrecv("1 115200 2"), 1);
    EXPECT_EQ(m().console(), "Batch not finished: cancelled by Esc\r\n");
    EXPECT_TRUE(sender.cancelled);
    expect_no_own_file();
}

TEST(YrecvEscape, OtherKeysDoNothing) {
    power_on();
    const std::vector<SentFile> files = {{"a.bin", random_bytes(20000, 84)}};
    Sender sender(files);
    m().keyboard().type(300 * MS, "q\r ");
    EXPECT_EQ(run_yrecv("1 115200 2"), 0);
    expect_all_arrived(files);
}

}  // namespace
