// YRECV on the simulated PC giving up cleanly: a lost carrier, a silent
// line, a cancelling sender, a failing disk and DOS's critical errors end
// with CAN CAN, no file left under its own name that is not complete, and
// exit code 1.
#include <gtest/gtest.h>

#include "examples/yrecv/yrecv.h"
#include "serial/serial.h"
#include "sim/disk.h"
#include "tests/yrecv/yrecv_fixture.h"

namespace {

using namespace yrecv_test;
using namespace ymodem_peer;

// --- Giving up -------------------------------------------------------------

TEST(Yrecv, LostCarrierCancelsAndLeavesNoPartialFile) {
    power_on();
    std::vector<SentFile> files = two_files();
    Sender sender(files);
    sender.damage = [&sender](Sender::Frame& f) {
        if (f.index == 7) {  // the third block of the second file
            f.hold_at = 300;
            f.hold_ns = 1000 * MS;
            f.after = [&sender] {
                sender.gone = true;
                m().at(m().now() + 10 * MS, [] { m().uart(1).set_dcd(false); });
            };
        }
    };
    const uint64_t start = m().now();
    EXPECT_EQ(run_yrecv("1 115200 0"), 1);
    EXPECT_LT(m().now() - start, 2000 * MS);  // at once, not after the time limits
    EXPECT_EQ(m().console(),
              "FIRST.BIN 1500 received\r\nSECOND.BIN 5000 not received: carrier lost\r\n");
    // transmit_text stops after the first byte on a lost carrier.
    EXPECT_EQ(sender.heard_bytes.back(), '\x18');
    expect_arrived_before(files, 1);
}

TEST(Yrecv, SilentLineEndsAfterTheRetryLimit) {
    power_on();
    std::vector<SentFile> files = two_files();
    Sender sender(files);
    sender.damage = [](Sender::Frame& f) {
        if (f.index == 7) f.send = false;  // the sender is gone, the carrier stays
    };
    EXPECT_EQ(run_yrecv("1 115200 2"), 1);
    EXPECT_TRUE(sender.cancelled);
    EXPECT_EQ(
        m().console(),
        "FIRST.BIN 1500 received\r\nSECOND.BIN 5000 not received: line lost (too many errors)\r\n");
    // Ten NAKs, ten tries: the first answer was an ACK.
    const std::string tail = sender.heard_bytes.substr(sender.heard_bytes.size() - 12);
    EXPECT_EQ(tail, std::string("\x06") + std::string(9, '\x15') + "\x18\x18");
    // Ten waits for a block, about 50 seconds.
    expect_gave_up_after(sender, yrecv::MAX_ERRORS * yrecv::BLOCK_TICKS);
    expect_arrived_before(files, 1);
}

TEST(Yrecv, SenderSilentBetweenFilesEndsTheBatchAfterTenTries) {
    power_on();
    std::vector<SentFile> files = two_files();
    Sender sender(files);
    sender.damage = [](Sender::Frame& f) {
        if (f.index == 5) f.send = false;  // second.bin's block 0 never comes
    };
    EXPECT_EQ(run_yrecv("1 115200 0"), 1);
    // No file is in progress: the batch's line says why it ended.
    EXPECT_EQ(m().console(),
              "FIRST.BIN 1500 received\r\nBatch not finished: line lost (too many errors)\r\n");
    EXPECT_EQ(sender.heard_bytes.substr(sender.heard_bytes.size() - 12),
              std::string(10, 'C') + "\x18\x18");
    // Ten waits for block 0, about 30 seconds.
    expect_gave_up_after(sender, yrecv::MAX_ERRORS * yrecv::START_TICKS);
    expect_arrived_before(files, 1);
}

TEST(Yrecv, GoneRtsCtsPeerDoesNotHangTheReceiver) {
    power_on();
    std::vector<SentFile> files = two_files();
    Sender sender(files);
    sender.damage = [](Sender::Frame& f) {
        if (f.index == 7) {
            f.send = false;
            m().uart(1).set_cts(false);  // a closed connection drops CTS, not DCD
        }
    };
    EXPECT_EQ(run_yrecv("1 115200 2"), 1);
    EXPECT_EQ(
        m().console(),
        "FIRST.BIN 1500 received\r\nSECOND.BIN 5000 not received: line lost (too many errors)\r\n");
    expect_arrived_before(files, 1);
}

TEST(Yrecv, DiskErrorCancelsTheBatch) {
    power_on();
    sim::disk::fail_writes_after(1500 + 2048);
    std::vector<SentFile> files = two_files();
    Sender sender(files);
    EXPECT_EQ(run_yrecv("1 115200 0"), 1);
    EXPECT_TRUE(sender.cancelled);
    EXPECT_EQ(m().console(),
              "FIRST.BIN 1500 received\r\nSECOND.BIN 5000 not received: disk error\r\n");
    expect_arrived_before(files, 1);
}

TEST(Yrecv, SenderCancelEndsTheBatch) {
    power_on();
    std::vector<SentFile> files = two_files();
    Sender sender(files);
    sender.damage = [&sender](Sender::Frame& f) {
        if (f.index == 6) {
            f.send = false;
            f.after = [&sender] { sender.cancel_now(); };
        }
    };
    EXPECT_EQ(run_yrecv("1 115200 0"), 1);
    EXPECT_EQ(
        m().console(),
        "FIRST.BIN 1500 received\r\nSECOND.BIN 5000 not received: cancelled by the sender\r\n");
    EXPECT_EQ(sender.heard_bytes.find('\x18'), std::string::npos);  // no CAN back
    expect_arrived_before(files, 1);
}

TEST(Yrecv, EveryBlockDamagedGivesUpWithCanCan) {
    power_on();
    std::vector<SentFile> files = two_files();
    Sender sender(files);
    sender.damage = [](Sender::Frame& f) {
        if (f.index >= 2) f.bytes[3] = static_cast<char>(f.bytes[3] ^ 1);
    };
    EXPECT_EQ(run_yrecv("1 115200 0"), 1);
    EXPECT_EQ(sender.naks, 9u);
    EXPECT_TRUE(sender.cancelled);
    EXPECT_EQ(m().console(), "FIRST.BIN 1500 not received: line lost (too many errors)\r\n");
    expect_arrived_before(files, 0);
}

TEST(Yrecv, NoSenderGivesUpAfterTheStartTries) {
    power_on();
    EXPECT_EQ(run_yrecv("1 115200 0"), 1);
    EXPECT_EQ(m().console(), "Batch not finished: no sender\r\n");
    const std::string sent = [] {
        std::string out;
        for (const sim::LineByte& b : m().uart(1).sent()) out += static_cast<char>(b.byte);
        return out;
    }();
    EXPECT_EQ(sent, std::string(yrecv::MAX_START_TRIES, 'C') + "\x18\x18");
    // The pause after opening the port, then twenty waits: about a minute.
    const uint64_t ticks = yrecv::START_DELAY_TICKS + yrecv::MAX_START_TRIES * yrecv::START_TICKS;
    EXPECT_GE(m().uart(1).sent().back().time_ns, (ticks - 1) * TICK_NS);
    EXPECT_LE(m().uart(1).sent().back().time_ns, (ticks + 1) * TICK_NS);
}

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

}  // namespace
