// YRECV on the simulated PC: whole batches, and files that still arrive
// exactly when the sender's line damages, drops, repeats and delays bytes
// and blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "examples/yrecv/yrecv.h"
#include "serial/serial.h"
#include "sim/disk.h"
#include "tests/yrecv/yrecv_fixture.h"

namespace {

using namespace yrecv_test;
using namespace ymodem_peer;

// --- Whole batches ---------------------------------------------------------

struct BatchCase {
    const char* name;
    const char* arguments;
};

class YrecvBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(YrecvBatch, EveryFileArrivesByteForByte) {
    power_on();
    std::vector<SentFile> files = standard_batch();
    Sender sender(files);
    EXPECT_EQ(run_yrecv(GetParam().arguments), 0);
    EXPECT_TRUE(sender.finished);
    EXPECT_EQ(sender.naks, files.size());  // the first EOT of each file only
    expect_all_arrived(files);
    // The exchange opens with 'C', and the port is closed again.
    EXPECT_EQ(sender.heard_bytes.substr(0, 1), "C");
    EXPECT_EQ(m().uart(1).ier(), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, YrecvBatch,
                         ::testing::Values(BatchCase{"At115200RtsCts", "1 115200 2"},
                                           BatchCase{"At9600NoHandshake", "1 9600 0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Yrecv, EmptyBatchEndsWithExitCodeZero) {
    power_on();
    Sender sender({});
    EXPECT_EQ(run_yrecv("1 115200 0"), 0);
    EXPECT_TRUE(sender.finished);
    EXPECT_EQ(m().console(), "");
    EXPECT_TRUE(sim::disk::directory().empty());
}

TEST(Yrecv, FileIsCutToTheSizeOfBlockZeroOrKeptWholeWithoutOne) {
    power_on();
    std::vector<SentFile> files = {{"cut.txt", random_bytes(300, 5)},
                                   {"whole.txt", random_bytes(300, 6), false}};
    Sender sender(files);
    EXPECT_EQ(run_yrecv("1 115200 0"), 0);
    EXPECT_EQ(file_text(sim::disk::directory()["CUT.TXT"]), file_text(files[0].data));
    // Without a size the padding of the last block stays: 300 bytes take a
    // 1024-byte block.
    std::string whole = file_text(files[1].data);
    whole.resize(1024, '\x1a');
    EXPECT_EQ(file_text(sim::disk::directory()["WHOLE.TXT"]), whole);
    EXPECT_EQ(m().console(), "CUT.TXT 300 received\r\nWHOLE.TXT 1024 received\r\n");
}

}  // namespace
