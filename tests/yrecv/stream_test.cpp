// YRECV on the simulated PC with YMODEM-G: no ACK per block, no byte
// lost while DOS writes, and the first damaged block ends the batch.
#include <gtest/gtest.h>

#include <functional>

#include "examples/yrecv/yrecv.h"
#include "serial/serial.h"
#include "sim/disk.h"
#include "tests/yrecv/yrecv_fixture.h"

namespace {

using namespace yrecv_test;
using namespace ymodem_peer;

// --- YMODEM-G --------------------------------------------------------------

// What YRECV answers a YMODEM-G sender for each file of a batch that
// arrives: G for block 0, ACK and G, nothing per data block, NAK and ACK
// for the two EOTs.
std::string streaming_answers(size_t files) {
    std::string out;
    for (size_t i = 0; i < files; ++i) out += "G\x06G\x15\x06";
    return out + "G\x06";  // the empty block 0 that ends the batch
}

struct StreamCase {
    const char* name;
    const char* arguments;
    uint64_t write_ns;  // each DOS write takes this long
};

class YrecvG : public ::testing::TestWithParam<StreamCase> {};

TEST_P(YrecvG, NoAckPerBlockAndNoByteLost) {
    power_on();
    sim::disk::set_write_time(GetParam().write_ns);
    std::vector<SentFile> files = standard_batch();
    files.push_back({"big.bin", random_bytes(20 * 1024 + 7, 61)});
    Sender sender(files);
    sender.honour_rts = true;
    EXPECT_EQ(run_yrecv(GetParam().arguments), 0);
    EXPECT_TRUE(sender.finished);
    EXPECT_TRUE(sender.streamed);
    EXPECT_EQ(sender.heard_bytes, streaming_answers(files.size()));
    expect_all_arrived(files);
    EXPECT_EQ(serial_state.rx_dropped, 0u);
    EXPECT_EQ(m().overruns(), 0u);
    if (GetParam().write_ns != 0) {
        EXPECT_GT(sender.rts_holds, 0u);
    }
}

// A 250 ms write lets 2880 bytes arrive at 115200 bit/s, more than the
// ring holds: RTS must hold the sender while DOS writes.
INSTANTIATE_TEST_SUITE_P(Lines, YrecvG,
                         ::testing::Values(StreamCase{"At115200", "1 115200 2 G", 0},
                                           StreamCase{"SlowDiskWritesAt115200", "1 115200 2 g",
                                                      250 * MS}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
