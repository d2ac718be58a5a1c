// YRECV on the simulated PC and the files already on the disk: none is
// replaced or deleted unless the command line says /R, a replaced file is
// never lost, YRECVs on different ports keep to their own files, and the
// sender is never told that a file arrived which is not on the disk.
#include <gtest/gtest.h>

#include <map>

#include "examples/yrecv/yrecv.h"
#include "serial/serial.h"
#include "sim/disk.h"
#include "tests/yrecv/yrecv_fixture.h"

namespace {

using namespace yrecv_test;
using namespace ymodem;
using sim::disk::Answer;
using sim::disk::FileCall;

using Directory = std::map<std::string, std::vector<uint8_t>>;

const std::vector<uint8_t> OLD_BYTES = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

// --- Files that are refused --------------------------------------------------

struct RefusalCase {
    const char* name;
    const char* arguments;
    const char* sent;                  // the name of the second file of the batch
    const char* reason;                // of its line, after "refused: "
    Directory before;                  // on the disk before YRECV runs
    const char* redirected = nullptr;  // YRECV's output goes to this file
    const char* read_only = nullptr;
};

// The batch is OK.TXT, then the file of the case, then LAST.TXT.  YRECV
// takes OK.TXT, answers the second file's block 0 with CAN CAN (a YMODEM
// sender cannot skip a file: any other answer ends its batch as failed too)
// and ends the batch: the sender counts only OK.TXT as delivered.
const RefusalCase REFUSALS[] = {
    {"NotADosName", "1 115200 0", "../autoexec.bat", "not a DOS file name", {}},
    {"Device", "1 115200 0", "con", "not a DOS file name", {}},
    {"OwnFileOfAPort", "1 115200 0 /R", "yrecv3.$$$", "not a DOS file name", {}},
    {"Exists", "1 115200 0", "data.bin", "exists", {{"DATA.BIN", OLD_BYTES}}},
    {"ExistsWithG", "1 115200 2 G", "data.bin", "exists", {{"DATA.BIN", OLD_BYTES}}},
    {"ProgramFile", "1 115200 0 /R", "yrecv.com", "in use", {{"YRECV.COM", OLD_BYTES}}},
    {"ProgramFileNotThere", "1 115200 0 /R", "YRECV.COM", "in use", {}},
    {"RedirectedOutput", "1 115200 0 /R", "log.txt", "in use", {}, "LOG.TXT"},
    {"ReadOnly",
     "/r 1 115200 0",
     "keep.dat",
     "read-only",
     {{"KEEP.DAT", OLD_BYTES}},
     nullptr,
     "KEEP.DAT"},
    {"TwiceInTheBatch", "1 115200 0", "ok.txt", "twice in the batch", {}},
    {"TwiceInTheBatchWithR", "1 115200 0 /R", "OK.TXT", "twice in the batch", {}},
};

class YrecvRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(YrecvRefusal, CancelledAtBlockZero) {
    const RefusalCase& c = GetParam();
    power_on();
    for (const auto& [name, data] : c.before) sim::disk::directory()[name] = data;
    if (c.redirected) sim::disk::redirect_output(c.redirected);
    if (c.read_only) sim::disk::make_read_only(c.read_only);
    Directory expected = sim::disk::directory();
    const std::vector<SentFile> files = {{"ok.txt", random_bytes(1500, 81)},
                                         {c.sent, random_bytes(2000, 82)},
                                         {"last.txt", random_bytes(100, 83)}};
    expected["OK.TXT"] = files[0].data;
    Sender sender(files);
    sender.honour_rts = true;
    EXPECT_EQ(run_yrecv(c.arguments), 1);
    // A name DOS can take is shown as DOS takes it.
    const std::string shown =
        std::string(c.reason) == "not a DOS file name" ? c.sent : dos_name(c.sent);
    EXPECT_EQ(m().console(),
              "OK.TXT 1500 received\r\n" + shown + " 2000 refused: " + c.reason + "\r\n");
    EXPECT_EQ(sim::disk::directory(), expected);
    expect_no_own_file();
    // CAN CAN right after the second block 0, which the C (or G) after
    // the first file's last ACK asked for: no ACK of that block 0.
    EXPECT_TRUE(sender.cancelled);
    EXPECT_EQ(sender.delivered, std::vector<std::string>{"ok.txt"});
    const std::string answers = sender.heard_bytes;
    ASSERT_GE(answers.size(), 4u);
    EXPECT_EQ(answers.substr(answers.size() - 4, 1), "\x06");
    EXPECT_EQ(answers.substr(answers.size() - 2), "\x18\x18");
}

INSTANTIATE_TEST_SUITE_P(Files, YrecvRefusal, ::testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(YrecvFiles, FileCutShortIsCancelledAtItsLastEot) {
    power_on();
    // Block 0 says 3000 bytes; the sender ends after 2048.
    std::vector<SentFile> files = {{"ok.txt", random_bytes(100, 84)},
                                   {"short.bin", random_bytes(2048, 85)}};
    Sender sender(files);
    sender.damage = [](Sender::Frame& f) {
        if (f.index == 4) {
            const std::string size = "2048";
            f.bytes.replace(f.bytes.find(size), size.size(), "3000");
            // The header's CRC, computed again over the changed data.
            const uint16_t crc = crc16(f.bytes.substr(3, 128));
            f.bytes[131] = static_cast<char>(crc >> 8);
            f.bytes[132] = static_cast<char>(crc & 0xFF);
        }
    };
    EXPECT_EQ(run_yrecv("1 115200 0"), 1);
    EXPECT_EQ(m().console(),
              "OK.TXT 100 received\r\nSHORT.BIN 3000 not received: shorter than its size\r\n");
    EXPECT_EQ(sender.delivered, std::vector<std::string>{"ok.txt"});
    EXPECT_EQ(sender.heard_bytes.substr(sender.heard_bytes.size() - 3), "\x15\x18\x18");
    expect_arrived_before(files, 1);
}

// --- Replacing with /R ---------------------------------------------------------

TEST(YrecvFiles, ReplacesAFileOfTheSameNameOnlyWithR) {
    for (const char* arguments : {"1 115200 0 /R", "/r 1 115200 0", "1 115200 2 /R G"}) {
        SCOPED_TRACE(arguments);
        power_on();
        sim::disk::directory()["OLD.DAT"] = OLD_BYTES;
        std::vector<SentFile> files = {{"old.dat", random_bytes(3000, 7)},
                                       {"new.dat", random_bytes(10, 8)}};
        Sender sender(files);
        sender.honour_rts = true;
        EXPECT_EQ(run_yrecv(arguments), 0);
        expect_all_arrived(files);
        EXPECT_EQ(sender.delivered, (std::vector<std::string>{"old.dat", "new.dat"}));
    }
}

struct ReplaceFault {
    FileCall call;
    const char* file;
    unsigned nth;
    bool gone_until_next_start;  // with Abort: DOS ends YRECV between the renames
};

// The file calls of a replacement of OLD.DAT by a file of 3000 bytes, in
// order: the tests of the name, the arriving file and its three writes,
// the journal that notes OLD.DAT, the old file to YRECV1.OLD, the new one
// to OLD.DAT, and the two deletes (YRECV's start has deleted each of its
// own files once).
const ReplaceFault REPLACE_FAULTS[] = {
    {FileCall::InUse, "OLD.DAT", 1, false},  {FileCall::Exists, "OLD.DAT", 1, false},
    {FileCall::Exists, "OLD.DAT", 2, false}, {FileCall::CreateNew, ARRIVING, 1, false},
    {FileCall::Write, ARRIVING, 1, false},   {FileCall::Write, ARRIVING, 3, false},
    {FileCall::Close, ARRIVING, 1, false},   {FileCall::CreateNew, JOURNAL, 1, false},
    {FileCall::Write, JOURNAL, 1, false},    {FileCall::Close, JOURNAL, 1, false},
    {FileCall::Rename, OLD, 1, false},       {FileCall::Rename, "OLD.DAT", 1, true},
    {FileCall::Delete, OLD, 2, false},       {FileCall::Delete, JOURNAL, 2, false},
};

TEST(YrecvFiles, ReplacedFileIsNeverLostWhateverDosAnswersACriticalError) {
    const std::vector<uint8_t> fresh = random_bytes(3000, 9);
    for (const ReplaceFault& fault : REPLACE_FAULTS) {
        for (Answer answer : {Answer::Ignore, Answer::Fail, Answer::Abort}) {
            SCOPED_TRACE(std::string(fault.file) + " call " + std::to_string(int(fault.call)) +
                         " #" + std::to_string(fault.nth) + " answer " +
                         std::to_string(int(answer)));
            power_on();
            sim::disk::directory()["OLD.DAT"] = OLD_BYTES;
            sim::disk::critical_error(fault.call, fault.file, fault.nth, answer);
            bool ended = false;
            std::vector<std::string> delivered;
            {
                Sender sender({{"old.dat", fresh}});
                try {
                    run_yrecv("1 115200 0 /R");
                } catch (const sim::disk::ProcessEnded&) {
                    ended = true;
                    close_port();
                }
                delivered = sender.delivered;
            }
            EXPECT_EQ(ended, answer == Answer::Abort);
            Directory& disk = sim::disk::directory();
            if (!(ended && fault.gone_until_next_start)) {
                ASSERT_TRUE(disk.count("OLD.DAT"));
                EXPECT_TRUE(disk["OLD.DAT"] == OLD_BYTES || disk["OLD.DAT"] == fresh);
            }
            // Told delivered only when it is there.
            if (!delivered.empty()) {
                EXPECT_EQ(disk["OLD.DAT"], fresh);
            }
            // The next start on the port leaves the old or the new file
            // under the name, and none of YRECV's own.
            power_on(/*keep_disk=*/true);
            Sender none({});
            EXPECT_EQ(run_yrecv("1 115200 0"), 0);
            ASSERT_TRUE(disk.count("OLD.DAT"));
            EXPECT_TRUE(disk["OLD.DAT"] == OLD_BYTES || disk["OLD.DAT"] == fresh);
            EXPECT_EQ(disk.size(), 1u);
            expect_no_own_file();
        }
    }
}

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
