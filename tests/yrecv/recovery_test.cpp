// YRECV on the simulated PC: what one fault on the line costs, against a
// sender that waits 10 s for an answer before it sends a frame again (as
// lrzsz's sb does).  Each cost is the batch's time with the fault less
// its time without, and must stay within what the protocol needs: the
// line going quiet after a damaged block, one wait for a byte that never
// comes, one wait for a block whose answer was lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "examples/yrecv/yrecv.h"
#include "tests/yrecv/yrecv_fixture.h"

namespace {

using namespace yrecv_test;
using namespace ymodem_peer;

struct RecoveryCase {
    const char* name;
    std::function<void(Sender&)> fault;
    // The cost allowed: YRECV's wait (PURGE_TICKS, BYTE_TICKS, BLOCK_TICKS
    // or both of the last fault) and the block sent again (1029 bytes at
    // 115200 bit/s, 89 ms).
    uint64_t most_ms;
};

// Frames: 0 is a.bin's block 0, 1 to 20 its data blocks, 21 its first EOT.
// Responses: 0 the C for block 0, 1 its ACK, 2 the C for the data, 3 the
// ACK of block 1, ...
void in_frame(Sender& s, uint64_t index, std::function<void(Sender::Frame&)> change) {
    s.damage = [=](Sender::Frame& f) {
        if (f.index == index) change(f);
    };
}

const RecoveryCase RECOVERIES[] = {
    // The block is whole but its CRC fails: NAK once the line is quiet.
    {"FlippedByte",
     [](Sender& s) { in_frame(s, 5, [](Sender::Frame& f) { f.bytes.at(500) ^= 0x40; }); }, 300},
    // The block is a byte short: one wait for the byte, then NAK at once.
    {"DroppedByte",
     [](Sender& s) { in_frame(s, 5, [](Sender::Frame& f) { f.bytes.erase(700, 1); }); }, 1200},
    // The ACK of a data block never reaches the sender: YRECV waits for the
    // next block, then NAKs, and the sender sends the block again.
    {"AckLost", [](Sender& s) { s.unheard_responses = {8}; }, 2200},
    // The NAK of a damaged block never reaches the sender.
    {"NakLost",
     [](Sender& s) {
         in_frame(s, 5, [](Sender::Frame& f) { f.bytes.at(500) ^= 0x40; });
         s.unheard_responses = {7};
     },
     2400},
};

uint64_t batch_ms(const std::vector<SentFile>& files, const std::function<void(Sender&)>& fault) {
    power_on();
    Sender sender(files);
    sender.resend_after_ns = 10'000 * MS;
    if (fault) fault(sender);
    EXPECT_EQ(run_yrecv("1 115200 2"), 0);
    EXPECT_TRUE(sender.finished);
    expect_all_arrived(files);
    return m().now() / MS;
}

class YrecvRecovery : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(YrecvRecovery, OneFaultCostsWhatTheProtocolNeeds) {
    const std::vector<SentFile> files = {{"a.bin", random_bytes(20 * 1024, 31)},
                                         {"b.bin", random_bytes(3000, 32)}};
    const uint64_t clean = batch_ms(files, nullptr);
    const uint64_t faulty = batch_ms(files, GetParam().fault);
    std::printf("%s: %llu ms (%llu ms without the fault)\n", GetParam().name,
                static_cast<unsigned long long>(faulty - clean),
                static_cast<unsigned long long>(clean));
    EXPECT_LE(faulty - clean, GetParam().most_ms);
}

// A batch of 64 KiB and more through 15 faults (five of each kind but the
// lost NAK, spread over the blocks of its large file): together they cost
// what each costs alone, no more.
TEST(YrecvRecovery, FifteenFaultsCostTheSumOfTheirCosts) {
    const std::vector<SentFile> files = {{"big.bin", random_bytes(64 * 1024, 41)},
                                         {"small.bin", random_bytes(3000, 42)}};
    const uint64_t payload = 64 * 1024 + 3000;
    const uint64_t clean = batch_ms(files, nullptr);
    const uint64_t faulty = batch_ms(files, [](Sender& s) {
        s.damage = [](Sender::Frame& f) {
            if (f.index >= 3 && f.index <= 53 && f.index % 10 == 3) f.bytes.at(500) ^= 0x40;
            if (f.index >= 7 && f.index <= 57 && f.index % 10 == 7) f.bytes.erase(700, 1);
        };
        s.unheard_responses = {12, 24, 36, 48, 60};
    });
    const double rate = 11520.0;  // bytes a second at 115200 bit/s
    const double clean_share = payload / (clean / 1000.0) / rate;
    const double share = payload / (faulty / 1000.0) / rate;
    std::printf("15 faults: %llu ms, %.3f of the line rate (%.3f without them)\n",
                static_cast<unsigned long long>(faulty - clean), share, clean_share);
    EXPECT_LE(faulty - clean, 5 * 300 + 5 * 1200 + 5 * 2200);
}

INSTANTIATE_TEST_SUITE_P(Line, YrecvRecovery, ::testing::ValuesIn(RECOVERIES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
