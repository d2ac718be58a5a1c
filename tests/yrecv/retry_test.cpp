// YRECV on the simulated PC: when it NAKs a damaged block, and a block
// sent again after the block numbers wrap.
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

// Flips a bit of byte `at` of frame `index` (at() refuses a position
// outside the frame).
void flip_byte_in_frame(Sender& s, uint64_t index, size_t at) {
    s.damage = [=](Sender::Frame& f) {
        if (f.index == index) f.bytes.at(at) = static_cast<char>(f.bytes.at(at) ^ 0x40);
    };
}

TEST(Yrecv, DamagedBlockIsAnsweredWithNakAfterTheLineIsClear) {
    power_on();
    std::vector<SentFile> files = {{"a.bin", random_bytes(3000, 11)}};
    Sender sender(files);
    flip_byte_in_frame(sender, 2, 10);
    EXPECT_EQ(run_yrecv("1 115200 0"), 0);
    EXPECT_EQ(sender.naks, 2u);  // the damaged block and the first EOT
    // C (block 0), ACK C, ACK (block 1), NAK (block 2), ACK, ACK, NAK (EOT),
    // ACK, C, ACK (end of the batch).
    EXPECT_EQ(sender.heard_bytes,
              "C\x06"
              "C\x06\x15\x06\x06\x15\x06"
              "C\x06");
    // The NAK for the damaged block waits until the line has been quiet
    // for PURGE_TICKS (the count may change up to a tick after the last
    // byte); the one for the first EOT comes at once.
    ASSERT_EQ(sender.nak_gaps_ns.size(), 2u);
    EXPECT_GE(sender.nak_gaps_ns[0], static_cast<int64_t>((yrecv::PURGE_TICKS - 1) * TICK_NS));
    EXPECT_LT(sender.nak_gaps_ns[0], static_cast<int64_t>((yrecv::PURGE_TICKS + 1) * TICK_NS));
    EXPECT_LT(sender.nak_gaps_ns[1], 5 * MS);
}

TEST(Yrecv, RepeatedBlockAfterTheNumbersWrapIsOnlyAcknowledged) {
    power_on();
    // Block 256 is numbered 0 again; its ACK is lost, so it comes twice.
    // Responses: C, ACK (block 0), C, then the ACK of block n is number n + 2.
    std::vector<SentFile> files = {{"big.bin", random_bytes(257 * 1024 + 100, 51)}};
    Sender sender(files);
    sender.lost_responses = {256 + 2};
    EXPECT_EQ(run_yrecv("1 115200 0"), 0);
    expect_all_arrived(files);
    // Only the two C of the file and the one for the end of the batch: a
    // repeated block 0 (a lost ACK of block 0) would also get a C.
    EXPECT_EQ(std::count(sender.heard_bytes.begin(), sender.heard_bytes.end(), 'C'), 3);
    EXPECT_EQ(sender.naks, 1u);
}

TEST(Yrecv, EmptyFilesEotWhoseNakWasLostIsAskedForWithNakNotC) {
    power_on();
    // Responses: C, ACK (block 0), C (the data), NAK (the first EOT), which
    // never reaches the sender; it waits 10 s before it sends the EOT again.
    std::vector<SentFile> files = {{"empty.bin", {}}, {"b.bin", random_bytes(200, 52)}};
    Sender sender(files);
    sender.unheard_responses = {3};
    sender.resend_after_ns = 10'000 * MS;
    EXPECT_EQ(run_yrecv("1 115200 0"), 0);
    expect_all_arrived(files);
    // After the silence YRECV asks for the EOT again with NAK: a C after an
    // EOT is the next file's request, and a sender whose ACK was lost takes
    // it so (YSEND does), sending b.bin's block 0 into empty.bin's
    // reception, where it would pass for a repeat of empty.bin's.
    EXPECT_EQ(sender.heard_bytes.substr(0, 7),
              "C\x06"
              "C\x15\x15\x06"
              "C");
}

}  // namespace
