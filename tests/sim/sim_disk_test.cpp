// The simulated disk answers as DOS and hw/file_services.h say, so that a
// host test cannot pass where DOS would not: only the redirected standard
// handles are files in use, a missing file counts as read-only, each
// service counts its own critical errors, and the names made up for
// file_create_unique are new ones.
#include <gtest/gtest.h>

#include <string>

#include "hw/file_services.h"
#include "sim/disk.h"

namespace {

using sim::disk::Answer;
using sim::disk::FileCall;

TEST(SimDisk, OnlyRedirectedHandlesAreFilesInUse) {
    sim::disk::reset();
    sim::disk::directory()["READ.BIN"] = {1, 2};
    const int16_t read = file_open_read("READ.BIN");
    const int16_t made = file_create_new("MADE.BIN");
    ASSERT_GE(read, 0);
    ASSERT_GE(made, 0);
    // DOS keeps no name with a handle: a program's own open files are not
    // found by name, only the standard handles redirected to files.
    EXPECT_FALSE(file_in_use("READ.BIN"));
    EXPECT_FALSE(file_in_use("MADE.BIN"));
    sim::disk::redirect_output("LOG.TXT");
    EXPECT_TRUE(file_in_use("LOG.TXT"));
    file_close(read);
    file_close(made);
}

TEST(SimDisk, MissingFileCountsAsReadOnly) {
    sim::disk::reset();
    sim::disk::directory()["PLAIN.BIN"] = {1};
    sim::disk::directory()["KEEP.BIN"] = {1};
    sim::disk::make_read_only("KEEP.BIN");
    EXPECT_FALSE(file_read_only("PLAIN.BIN"));
    EXPECT_TRUE(file_read_only("KEEP.BIN"));
    EXPECT_TRUE(file_read_only("NONE.BIN"));  // its attributes cannot be read
}

TEST(SimDisk, ReadOnlyTestAndExistsTestCountTheirOwnCriticalErrors) {
    sim::disk::reset();
    sim::disk::directory()["A.BIN"] = {1};
    sim::disk::critical_error(FileCall::Exists, "A.BIN", 2, Answer::Fail);
    EXPECT_TRUE(file_exists("A.BIN"));
    EXPECT_FALSE(file_read_only("A.BIN"));  // not an existence test
    EXPECT_FALSE(file_disk_failed());
    EXPECT_TRUE(file_exists("A.BIN"));  // the second one meets the error
    EXPECT_TRUE(file_disk_failed());

    sim::disk::reset();
    sim::disk::directory()["A.BIN"] = {1};
    sim::disk::critical_error(FileCall::ReadOnly, "A.BIN", 1, Answer::Fail);
    EXPECT_TRUE(file_exists("A.BIN"));
    EXPECT_FALSE(file_disk_failed());
    EXPECT_TRUE(file_read_only("A.BIN"));
    EXPECT_TRUE(file_disk_failed());
}

TEST(SimDisk, UniqueNamesAreNewInTheDirectory) {
    sim::disk::reset();
    sim::disk::directory()["00000002"] = {7};
    char first[13];
    char second[13];
    const int16_t a = file_create_unique(first);
    const int16_t b = file_create_unique(second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_STREQ(first, "00000001");
    EXPECT_STREQ(second, "00000003");  // 00000002 is taken
    EXPECT_TRUE(sim::disk::directory()[first].empty());
    EXPECT_EQ(sim::disk::directory()["00000002"], std::vector<uint8_t>{7});
    file_close(a);
    file_close(b);
}

}  // namespace
