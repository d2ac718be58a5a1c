// YRECV on the simulated PC: YRECVs on different ports keep to their own
// files, the next start puts back a file DOS's abort left under YRECV's
// name for it, and a sender that repeats a block for ever is given up.
#include <gtest/gtest.h>

#include "examples/yrecv/yrecv.h"
#include "serial/serial.h"
#include "sim/disk.h"
#include "tests/yrecv/yrecv_fixture.h"

namespace {

using namespace yrecv_test;
using namespace ymodem_peer;

// --- YRECVs sharing a folder ---------------------------------------------------

TEST(YrecvFiles, OwnLeftoversGoAtStartAndOtherPortsFilesStay) {
    power_on();
    // A YRECV on COM2 is receiving; one on COM1 ended without cleaning up.
    const Directory others = {{"YRECV2.$$$", {2}}, {"YRECV2.OLD", {3}}, {"YRECV2.NAM", {'A', 0}}};
    Directory& disk = sim::disk::directory();
    disk = others;
    disk[ARRIVING] = {1};
    disk[OLD] = {1};
    std::vector<SentFile> files = {{"a.bin", random_bytes(1000, 91)}};
    Sender sender(files);
    EXPECT_EQ(run_yrecv("1 115200 0"), 0);
    Directory expected = others;
    expected["A.BIN"] = files[0].data;
    EXPECT_EQ(disk, expected);
}

TEST(YrecvFiles, NextStartPutsBackAFileADosAbortLeftUnderTheOldName) {
    // What a replacement leaves when DOS ends YRECV between its two
    // renames: the journal names DATA.BIN, whose old contents are in
    // YRECV1.OLD and the new ones in YRECV1.$$$.
    power_on();
    Directory& disk = sim::disk::directory();
    disk[JOURNAL] = {'D', 'A', 'T', 'A', '.', 'B', 'I', 'N', 0};
    disk[OLD] = OLD_BYTES;
    disk[ARRIVING] = {1, 2, 3};
    Sender none({});
    EXPECT_EQ(run_yrecv("1 115200 0"), 0);
    EXPECT_EQ(disk, (Directory{{"DATA.BIN", OLD_BYTES}}));
}

TEST(YrecvFiles, FileMadeByAnotherProgramMeanwhileIsNeverTakenOver) {
    power_on();
    // While A.BIN arrives, another program makes a file of that name.
    Directory& disk = sim::disk::directory();
    std::vector<SentFile> files = {{"a.bin", random_bytes(3000, 93)}};
    Sender sender(files);
    sender.damage = [&disk](Sender::Frame& f) {
        if (f.index == 2) f.after = [&disk] { disk["A.BIN"] = OLD_BYTES; };
    };
    EXPECT_EQ(run_yrecv("1 115200 0 /R"), 1);
    EXPECT_EQ(m().console(), "A.BIN 3000 not received: exists\r\n");
    EXPECT_TRUE(sender.delivered.empty());
    EXPECT_EQ(disk, (Directory{{"A.BIN", OLD_BYTES}}));
}

TEST(YrecvFiles, WithRABatchKeepsTheNamesOfItsFirstFilesOnly) {
    power_on();
    std::vector<SentFile> files;
    for (unsigned i = 0; i <= yrecv::MAX_BATCH_NAMES; ++i) {
        files.push_back({"f" + std::to_string(i), {static_cast<uint8_t>(i)}});
    }
    Sender sender(files);
    EXPECT_EQ(run_yrecv("1 115200 0 /R"), 1);
    const std::string last = "F" + std::to_string(yrecv::MAX_BATCH_NAMES);
    const std::string console = m().console();
    const std::string refusal = last + " 1 refused: too many files in the batch\r\n";
    ASSERT_GE(console.size(), refusal.size());
    EXPECT_EQ(console.substr(console.size() - refusal.size()), refusal);
    EXPECT_EQ(sender.delivered.size(), yrecv::MAX_BATCH_NAMES);
    EXPECT_EQ(sim::disk::directory().size(), yrecv::MAX_BATCH_NAMES);
}

// --- A sender that makes no progress ---------------------------------------------

TEST(YrecvFiles, BlockRepeatedWithoutEndEndsTheBatch) {
    // The sender takes every answer from the given one on as garbled and
    // sends its block again, for ever: block 0 (answer 1 is its ACK) or
    // the first data block (answers 2 and 3 are the C and ACK after it).
    for (uint64_t first_lost : {1, 3}) {
        SCOPED_TRACE(first_lost);
        power_on();
        std::vector<SentFile> files = {{"a.bin", random_bytes(3000, 92)}};
        Sender sender(files);
        for (uint64_t i = first_lost; i < 100'000; ++i) sender.lost_responses.push_back(i);
        EXPECT_EQ(run_yrecv("1 115200 0"), 1);
        EXPECT_EQ(m().console(), "A.BIN 3000 not received: no progress (a block repeated)\r\n");
        EXPECT_TRUE(sender.cancelled);
        EXPECT_LT(m().now(), 2000 * MS);
        expect_arrived_before(files, 0);
    }
}

}  // namespace
