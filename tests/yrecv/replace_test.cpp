// YRECV on the simulated PC replacing a file with /R, which is never lost
// whatever DOS answers a critical error.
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
// the journal that notes OLD.DAT, the old file to OLD, the new one to
// OLD.DAT, and the two deletes.
const ReplaceFault REPLACE_FAULTS[] = {
    {FileCall::InUse, "OLD.DAT", 1, false},    {FileCall::Exists, "OLD.DAT", 1, false},
    {FileCall::ReadOnly, "OLD.DAT", 1, false}, {FileCall::CreateNew, ARRIVING, 1, false},
    {FileCall::Write, ARRIVING, 1, false},     {FileCall::Write, ARRIVING, 3, false},
    {FileCall::Close, ARRIVING, 1, false},     {FileCall::CreateNew, JOURNAL, 1, false},
    {FileCall::Write, JOURNAL, 1, false},      {FileCall::Close, JOURNAL, 1, false},
    {FileCall::Rename, OLD, 1, false},         {FileCall::Rename, "OLD.DAT", 1, true},
    {FileCall::Delete, OLD, 1, false},         {FileCall::Delete, JOURNAL, 1, false},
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
            // The next start in the folder leaves the old or the new file
            // under the name, and no journal or old file.  The ended run's
            // name and arriving file stay: no start can tell them from a
            // running node's.
            power_on(/*keep_disk=*/true);
            Sender none({});
            EXPECT_EQ(run_yrecv("1 115200 0"), 0);
            ASSERT_TRUE(disk.count("OLD.DAT"));
            EXPECT_TRUE(disk["OLD.DAT"] == OLD_BYTES || disk["OLD.DAT"] == fresh);
            if (ended) {
                disk.erase(OWN);
                disk.erase(ARRIVING);
            }
            EXPECT_EQ(disk.size(), 1u);
            expect_no_own_file();
        }
    }
}

}  // namespace
