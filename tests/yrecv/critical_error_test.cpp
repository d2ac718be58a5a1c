// YRECV on the simulated PC when DOS meets a critical error in a file call
// (answered Ignore as on DOS 2, Fail, or Abort), and when the disk fails
// otherwise: CAN CAN, and no file left under its own name that is not
// complete.
#include <gtest/gtest.h>

#include "examples/yrecv/yrecv.h"
#include "serial/serial.h"
#include "sim/disk.h"
#include "tests/yrecv/yrecv_fixture.h"

namespace {

using namespace yrecv_test;
using namespace ymodem_peer;

// --- Critical errors ---------------------------------------------------------

using sim::disk::Answer;
using sim::disk::FileCall;

struct CriticalCase {
    const char* name;
    FileCall call;
    const char* file;  // the file the call works on
    unsigned nth;      // its how-manieth such call
    Answer answer;
    const char* arguments;
};

// For second.bin of two_files() YRECV tests whether SECOND.BIN is in use
// and whether it exists, creates its work file ARRIVING (as for first.bin
// before) and writes it in five writes, after the two of first.bin; then
// ARRIVING is closed and renamed to SECOND.BIN.  On DOS 2 the start-up's handler can
// only answer Ignore, and DOS then reports success.
const CriticalCase CRITICAL[] = {
    {"WriteIgnoredOnDos2", FileCall::Write, ARRIVING, 4, Answer::Ignore, "1 115200 0"},
    {"WriteIgnoredOnDos2WithG", FileCall::Write, ARRIVING, 4, Answer::Ignore, "1 115200 2 G"},
    {"WriteFailedOnDos3", FileCall::Write, ARRIVING, 4, Answer::Fail, "1 115200 0"},
    {"InUseTestIgnoredOnDos2", FileCall::InUse, "SECOND.BIN", 1, Answer::Ignore, "1 115200 0"},
    {"ExistsTestFailedOnDos3", FileCall::Exists, "SECOND.BIN", 1, Answer::Fail, "1 115200 0"},
    {"CreateIgnoredOnDos2", FileCall::CreateNew, ARRIVING, 2, Answer::Ignore, "1 115200 0"},
    {"CloseIgnoredOnDos2", FileCall::Close, ARRIVING, 2, Answer::Ignore, "1 115200 0"},
    {"CloseFailedOnDos3", FileCall::Close, ARRIVING, 2, Answer::Fail, "1 115200 0"},
    {"CloseFailedOnDos3WithG", FileCall::Close, ARRIVING, 2, Answer::Fail, "1 115200 2 G"},
    {"RenameIgnoredOnDos2", FileCall::Rename, "SECOND.BIN", 1, Answer::Ignore, "1 115200 0"},
    {"RenameFailedOnDos3", FileCall::Rename, "SECOND.BIN", 1, Answer::Fail, "1 115200 0"},
};

class YrecvCritical : public ::testing::TestWithParam<CriticalCase> {};

TEST_P(YrecvCritical, CancelsAsADiskError) {
    const CriticalCase& c = GetParam();
    power_on();
    sim::disk::critical_error(c.call, c.file, c.nth, c.answer);
    std::vector<SentFile> files = two_files();
    Sender sender(files);
    sender.honour_rts = true;
    EXPECT_EQ(run_yrecv(c.arguments), 1);
    EXPECT_EQ(m().console(),
              "FIRST.BIN 1500 received\r\nSECOND.BIN 5000 not received: disk error\r\n");
    // CAN CAN, never the ACK of the last EOT: the sender must not count
    // the file as delivered.
    EXPECT_TRUE(sender.cancelled);
    EXPECT_FALSE(sender.finished);
    EXPECT_EQ(sender.heard_bytes.substr(sender.heard_bytes.size() - 2), "\x18\x18");
    expect_arrived_before(files, 1);
}

INSTANTIATE_TEST_SUITE_P(Dos, YrecvCritical, ::testing::ValuesIn(CRITICAL),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Yrecv, WorkFileLeftByADosAbortIsSaidAtTheNextStart) {
    power_on();
    // On DOS 3 and later an error that allows neither Fail nor Ignore ends
    // YRECV: the start-up puts the port back and DOS ends the process.
    sim::disk::critical_error(FileCall::Write, ARRIVING, 4, Answer::Abort);
    const std::vector<SentFile> files = two_files();
    {
        Sender sender(files);
        EXPECT_THROW(run_yrecv("1 115200 0"), sim::disk::ProcessEnded);
        close_port();
    }
    // second.bin's first block is left behind, under the temporary name.
    ASSERT_EQ(sim::disk::directory().count(ARRIVING), 1u);
    EXPECT_EQ(sim::disk::directory()[ARRIVING].size(), 1024u);

    // The next start cannot tell it from a running node's file: it leaves
    // it, and says so.
    power_on(/*keep_disk=*/true);
    Sender sender({});
    EXPECT_EQ(run_yrecv("1 115200 0"), 0);
    EXPECT_TRUE(sender.finished);
    EXPECT_EQ(m().console(), std::string(yrecv::LEFT_ALONE_TEXT) + ARRIVING + "\r\n");
    EXPECT_EQ(sim::disk::directory()[ARRIVING].size(), 1024u);
    EXPECT_EQ(file_text(sim::disk::directory()["FIRST.BIN"]), file_text(files[0].data));
}

TEST(Yrecv, DiskFailingAtTheStartEndsBeforeThePortIsTouched) {
    // The search for journals to put right, or the run's unique name.
    for (FileCall call : {FileCall::Find, FileCall::CreateUnique}) {
        SCOPED_TRACE(static_cast<int>(call));
        power_on();
        sim::disk::critical_error(call, call == FileCall::Find ? "*.YRJ" : OWN, 1, Answer::Ignore);
        EXPECT_EQ(run_yrecv("1 115200 0"), 1);
        EXPECT_EQ(m().console(), "Batch not finished: disk error\r\n");
        EXPECT_EQ(m().uart(1).mcr(), 0);
        EXPECT_TRUE(m().uart(1).sent().empty());
        EXPECT_TRUE(sim::disk::directory().empty());
    }
}

TEST(Yrecv, WorkFileOfAnotherRunUnderTheNameMadeUpIsLeftAlone) {
    power_on();
    // Another run's work file under the name the disk makes up first (a
    // DOS that made the same name up for two nodes): YRECV takes another.
    sim::disk::directory()[ARRIVING] = {1, 2, 3};
    std::vector<SentFile> files = two_files();
    Sender sender(files);
    EXPECT_EQ(run_yrecv("1 115200 0"), 0);
    EXPECT_TRUE(sender.finished);
    Directory expected = {{ARRIVING, {1, 2, 3}}};
    for (const SentFile& f : files) expected[dos_name(f.name)] = f.data;
    EXPECT_EQ(sim::disk::directory(), expected);
}

}  // namespace
