// YRECV on the simulated PC: files still arrive exactly when the sender's
// line damages, drops, repeats and delays bytes and blocks.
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

// --- Damage on the line ----------------------------------------------------

struct DamageCase {
    const char* name;
    std::function<void(Sender&)> setup;
};

// Frames of the batch below: 0 is a.bin's block 0, 1 to 3 its data blocks
// of 1029 bytes each (STX, number, complement, 1024 data bytes, CRC), 4 its
// EOT.  at() refuses a position outside the frame.
void flip_byte_in_frame(Sender& s, uint64_t index, size_t at) {
    s.damage = [=](Sender::Frame& f) {
        if (f.index == index) f.bytes.at(at) = static_cast<char>(f.bytes.at(at) ^ 0x40);
    };
}

const DamageCase DAMAGE[] = {
    {"FlippedDataByte", [](Sender& s) { flip_byte_in_frame(s, 2, 500); }},
    {"FlippedBlockNumber", [](Sender& s) { flip_byte_in_frame(s, 2, 1); }},
    {"FlippedCrcByte", [](Sender& s) { flip_byte_in_frame(s, 2, 1027); }},
    {"FlippedHeaderBlock", [](Sender& s) { flip_byte_in_frame(s, 0, 5); }},
    {"DroppedByte",
     [](Sender& s) {
         s.damage = [](Sender::Frame& f) {
             if (f.index == 3) f.bytes.erase(700, 1);
         };
     }},
    {"SilentLineInsideABlock",
     [](Sender& s) {
         s.damage = [](Sender::Frame& f) {
             if (f.index == 3) {
                 f.hold_at = 400;
                 f.hold_ns = 3000 * MS;
             }
         };
     }},
    {"NoiseBeforeABlock",
     [](Sender& s) {
         s.damage = [](Sender::Frame& f) {
             if (f.index == 5) f.bytes = std::string("\x02\x07\x99noise", 8) + f.bytes;
         };
     }},
    {"LostAcknowledgements",
     [](Sender& s) {
         s.lost_responses = {1, 4, 9, 12};
     }},
    {"DamagedEot",
     [](Sender& s) {
         s.damage = [](Sender::Frame& f) {
             if (f.bytes == "\x04" && f.index < 8) f.bytes = "\x05";
         };
     }},
};

class YrecvDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(YrecvDamage, FilesStillArriveExactly) {
    power_on();
    std::vector<SentFile> files = {{"a.bin", random_bytes(3000, 11)},
                                   {"b.bin", random_bytes(1025, 12)},
                                   {"c.bin", random_bytes(2048, 13)}};
    Sender sender(files);
    GetParam().setup(sender);
    EXPECT_EQ(run_yrecv("1 115200 2"), 0);
    EXPECT_TRUE(sender.finished);
    expect_all_arrived(files);
}

INSTANTIATE_TEST_SUITE_P(Line, YrecvDamage, ::testing::ValuesIn(DAMAGE),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
