// YRECV on the simulated PC: YRECVs on nodes that share a folder keep to
// their own files, the next start puts back a file DOS's abort left under
// YRECV's name for it, and a sender that repeats a block for ever is given
// up.
#include <gtest/gtest.h>

#include "examples/yrecv/yrecv.h"
#include "hw/file_services.h"
#include "serial/serial.h"
#include "sim/disk.h"
#include "tests/yrecv/yrecv_fixture.h"

namespace {

using namespace yrecv_test;
using namespace ymodem_peer;

// --- YRECVs sharing a folder ---------------------------------------------------

// A YRECV on another PC (a node of a BBS on a network) that receives into
// the same folder, through the same file services, as YRECV does: its own
// unique name and its work file after it, written while this one runs,
// renamed to its file's name at the end.
struct OtherNode {
    char own[13] = {};
    std::string arriving;
    int16_t handle = -1;

    void start() {
        const int16_t h = file_create_unique(own);
        ASSERT_GE(h, 0);
        file_close(h);
        arriving = std::string(own) + "." + yrecv::ARRIVING_EXTENSION;
        handle = file_create_new(arriving.c_str());
        ASSERT_GE(handle, 0);
    }
    void write(const std::vector<uint8_t>& data) {
        ASSERT_TRUE(file_write(handle, data.data(), static_cast<uint16_t>(data.size())));
    }
    void keep(const char* name) {
        ASSERT_TRUE(file_close(handle));
        ASSERT_TRUE(file_rename(arriving.c_str(), name));
        ASSERT_TRUE(file_delete(own));
    }
};

// Two nodes, both on COM1, one folder: node B starts receiving B.BIN
// before this YRECV starts on A.BIN and finishes while A.BIN arrives.
// Each gets its own file exact; nothing of one goes into the other.
TEST(YrecvFiles, TwoNodesOnOneFolderEachKeepTheirOwnFile) {
    power_on();
    OtherNode b;
    b.start();
    const std::vector<uint8_t> b_data = random_bytes(2500, 94);
    b.write({b_data.begin(), b_data.begin() + 1000});
    const std::vector<SentFile> files = {{"a.bin", random_bytes(30000, 95)}};
    Sender sender(files);
    sender.damage = [&](Sender::Frame& f) {
        if (f.index == 5) f.after = [&] { b.write({b_data.begin() + 1000, b_data.end()}); };
        if (f.index == 20) f.after = [&] { b.keep("B.BIN"); };
    };
    EXPECT_EQ(run_yrecv("1 115200 0"), 0);
    // B's work file is there when A starts: A leaves it and says so.
    EXPECT_EQ(m().console(),
              std::string(yrecv::LEFT_ALONE_TEXT) + b.arriving + "\r\nA.BIN 30000 received\r\n");
    EXPECT_EQ(sim::disk::directory(), (Directory{{"A.BIN", files[0].data}, {"B.BIN", b_data}}));
}

// Another node is receiving (its name and work file are there) and one
// ended in the middle of a replacement long ago (its journal and old
// file): the start puts the old file back and leaves the live node's
// files alone.
TEST(YrecvFiles, StartPutsRightAnEndedReplacementAndLeavesOtherNodesFiles) {
    power_on();
    const Directory others = {{"0000BEEF", {}}, {"0000BEEF.YR$", {2, 2}}, {"NOTES.YR", {5}}};
    Directory& disk = sim::disk::directory();
    disk = others;
    disk["0000DEAD.YRJ"] = {'D', 'A', 'T', 'A', '.', 'B', 'I', 'N', 0};
    disk["0000DEAD.YRO"] = OLD_BYTES;
    std::vector<SentFile> files = {{"a.bin", random_bytes(1000, 91)}};
    Sender sender(files);
    EXPECT_EQ(run_yrecv("1 115200 0"), 0);
    Directory expected = others;
    expected["A.BIN"] = files[0].data;
    expected["DATA.BIN"] = OLD_BYTES;
    EXPECT_EQ(disk, expected);
    // The live node's work file is named; a file that only looks alike is not.
    EXPECT_EQ(m().console(),
              std::string(yrecv::LEFT_ALONE_TEXT) + "0000BEEF.YR$\r\nA.BIN 1000 received\r\n");
}

TEST(YrecvFiles, NextStartPutsBackAFileADosAbortLeftUnderTheOldName) {
    // What a replacement leaves when DOS ends YRECV between its two
    // renames: the journal names DATA.BIN, whose old contents are in OLD
    // and the new ones in ARRIVING.  The ended run's name and arriving
    // file stay (no start can tell them from a running node's).
    power_on();
    Directory& disk = sim::disk::directory();
    disk[OWN] = {};
    disk[JOURNAL] = {'D', 'A', 'T', 'A', '.', 'B', 'I', 'N', 0};
    disk[OLD] = OLD_BYTES;
    disk[ARRIVING] = {1, 2, 3};
    Sender none({});
    EXPECT_EQ(run_yrecv("1 115200 0"), 0);
    EXPECT_EQ(disk, (Directory{{"DATA.BIN", OLD_BYTES}, {OWN, {}}, {ARRIVING, {1, 2, 3}}}));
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

TEST(YrecvFiles, BlocksPastTheSizeWithoutEndEndTheBatch) {
    // Block 0 says 100 bytes; the sender goes on with new blocks past them
    // (as for ever): they bring nothing, and ten in a row end the file.
    power_on();
    std::vector<SentFile> files = {{"a.bin", random_bytes(300 * 1024, 96)}};
    Sender sender(files);
    sender.damage = [](Sender::Frame& f) {
        if (f.index != 0) return;
        std::string data("a.bin", 6);  // the name and its NUL
        data += "100";
        data.resize(128, '\0');
        const uint16_t crc = crc16(data);
        f.bytes = std::string("\x01\x00\xff", 3) + data + static_cast<char>(crc >> 8) +
                  static_cast<char>(crc & 0xFF);
    };
    EXPECT_EQ(run_yrecv("1 115200 0"), 1);
    EXPECT_EQ(m().console(), "A.BIN 100 not received: longer than its size\r\n");
    EXPECT_TRUE(sender.cancelled);
    // Block 1 and ten more, not the sender's 300.
    EXPECT_EQ(sender.frames, 1u + 1u + yrecv::MAX_ERRORS);
    expect_arrived_before(files, 0);
}

}  // namespace
