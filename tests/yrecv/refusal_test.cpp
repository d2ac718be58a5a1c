// YRECV on the simulated PC and the files already on the disk: none is
// replaced or deleted unless the command line says /R, and the sender is
// never told that a file arrived which is not on the disk.
#include <gtest/gtest.h>

#include "examples/yrecv/yrecv.h"
#include "serial/serial.h"
#include "sim/disk.h"
#include "tests/yrecv/yrecv_fixture.h"

namespace {

using namespace yrecv_test;
using namespace ymodem_peer;
using sim::disk::Answer;
using sim::disk::FileCall;

// --- Files that are refused --------------------------------------------------

struct RefusalCase {
    const char* name;
    const char* arguments;
    const char* sent;                  // the name of the second file of the batch
    const char* reason;                // of its line, after "refused: "
    const char* existing;              // on the disk before YRECV runs, or nullptr
    const char* redirected = nullptr;  // YRECV's output goes to this file
    const char* read_only = nullptr;
};

// The batch is OK.TXT, then the file of the case, then LAST.TXT.  YRECV
// takes OK.TXT, answers the second file's block 0 with CAN CAN (a YMODEM
// sender cannot skip a file: any other answer ends its batch as failed too)
// and ends the batch: the sender counts only OK.TXT as delivered.
const RefusalCase REFUSALS[] = {
    {"NotADosName", "1 115200 0", "../autoexec.bat", "not a DOS file name", nullptr},
    {"Device", "1 115200 0", "con", "not a DOS file name", nullptr},
    {"OwnWorkFile", "1 115200 0 /R", "00000001.yr$", "not a DOS file name", nullptr},
    // The run's own empty file (OWN): replaced, the new file would go with
    // it when the run deletes that name at its end.
    {"OwnName", "1 115200 0 /R", "00000001", "in use", nullptr},
    {"Exists", "1 115200 0", "data.bin", "exists", "DATA.BIN"},
    {"ExistsWithG", "1 115200 2 G", "data.bin", "exists", "DATA.BIN"},
    {"ProgramFile", "1 115200 0 /R", "yrecv.com", "in use", "YRECV.COM"},
    {"ProgramFileNotThere", "1 115200 0 /R", "YRECV.COM", "in use", nullptr},
    {"RedirectedOutput", "1 115200 0 /R", "log.txt", "in use", nullptr, "LOG.TXT"},
    {"ReadOnly", "/r 1 115200 0", "keep.dat", "read-only", "KEEP.DAT", nullptr, "KEEP.DAT"},
    {"TwiceInTheBatch", "1 115200 0", "ok.txt", "twice in the batch", nullptr},
    {"TwiceInTheBatchWithR", "1 115200 0 /R", "OK.TXT", "twice in the batch", nullptr},
};

class YrecvRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(YrecvRefusal, CancelledAtBlockZero) {
    const RefusalCase& c = GetParam();
    power_on();
    if (c.existing) sim::disk::directory()[c.existing] = OLD_BYTES;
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

}  // namespace
