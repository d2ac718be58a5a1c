// YRECV on the simulated PC with YMODEM-G: the first damaged, missing or
// out-of-order block, or a stream that stops, ends the batch at once.
#include <gtest/gtest.h>

#include <functional>

#include "examples/yrecv/yrecv.h"
#include "serial/serial.h"
#include "sim/disk.h"
#include "tests/yrecv/yrecv_fixture.h"

namespace {

using namespace yrecv_test;
using namespace ymodem_peer;

struct StreamDamageCase {
    const char* name;
    std::function<void(Sender::Frame&)> damage;  // applied to the frame
    const char* reason;
    uint64_t limit_ms;      // the whole run ends within this much virtual time
    uint64_t silent_ticks;  // when the line goes silent: YRECV gives up after this
};

// Frames of the batch below, as a YMODEM-G sender sends it: 0 is a.bin's
// block 0, 1 to 3 its data blocks, 4 and 5 its two EOTs; 6 is b.bin's
// block 0 and 7 to 11 its data blocks (1029 bytes each).  The damage falls
// on frame 8, b.bin's second block.
const StreamDamageCase STREAM_DAMAGE[] = {
    {"FlippedDataByte", [](Sender::Frame& f) { f.bytes.at(500) ^= 0x40; },
     "line error (YMODEM-G cannot resend)", 1500, 0},
    {"FlippedCrcByte", [](Sender::Frame& f) { f.bytes.at(1028) ^= 0x01; },
     "line error (YMODEM-G cannot resend)", 1500, 0},
    {"DroppedByte", [](Sender::Frame& f) { f.bytes.erase(700, 1); },
     "line error (YMODEM-G cannot resend)", 1500, 0},
    {"SilenceInsideABlock",
     [](Sender::Frame& f) {
         f.hold_at = 400;
         f.hold_ns = 3000 * MS;
     },
     "line error (YMODEM-G cannot resend)", 2500, yrecv::BYTE_TICKS},
    {"MissingBlock", [](Sender::Frame& f) { f.bytes.clear(); }, "block out of sequence", 1500, 0},
    {"RepeatedBlock", [](Sender::Frame& f) { f.bytes += f.bytes; }, "block out of sequence", 1500,
     0},
    {"StreamStops", [](Sender::Frame& f) { f.send = false; }, "line error (YMODEM-G cannot resend)",
     7000, yrecv::BLOCK_TICKS},
};

class YrecvGDamage : public ::testing::TestWithParam<StreamDamageCase> {};

TEST_P(YrecvGDamage, CanCanAtOnceAndNoPartialFile) {
    power_on();
    std::vector<SentFile> files = {{"a.bin", random_bytes(3000, 71)},
                                   {"b.bin", random_bytes(5000, 72)},
                                   {"c.bin", random_bytes(2000, 73)}};
    Sender sender(files);
    sender.honour_rts = true;
    sender.damage = [](Sender::Frame& f) {
        if (f.index == 8) GetParam().damage(f);
    };
    EXPECT_EQ(run_yrecv("1 115200 2 G"), 1);
    EXPECT_EQ(m().console(), std::string("A.BIN 3000 received\r\nB.BIN 5000 not received: ") +
                                 GetParam().reason + "\r\n");
    // No NAK and no wait for a quiet line: a YMODEM-G sender cannot send
    // the block again, and it does not stop for CAN CAN either.
    EXPECT_EQ(sender.heard_bytes, "G\x06G\x15\x06G\x06G\x18\x18");
    EXPECT_LT(m().now(), GetParam().limit_ms * MS);
    if (GetParam().silent_ticks != 0) expect_gave_up_after(sender, GetParam().silent_ticks);
    expect_arrived_before(files, 1);
}

INSTANTIATE_TEST_SUITE_P(Line, YrecvGDamage, ::testing::ValuesIn(STREAM_DAMAGE),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
