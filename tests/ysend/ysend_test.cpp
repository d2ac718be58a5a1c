// YSEND on the simulated PC, against the YMODEM batch receiver of
// sim/ymodem_receiver.h that checks every block and can NAK, cancel, fall silent, hold CTS off
// or drop the carrier: the files must arrive byte for byte, or YSEND must
// end by itself within its limits, with exit code 1 and one line per file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "examples/ysend/ysend.h"
#include "serial/serial.h"
#include "sim/disk.h"
#include "sim/machine.h"
#include "sim/ymodem_receiver.h"
#include "tests/support/no_serial_port.h"
#include "tests/support/short_trace.h"

namespace {

using namespace ymodem_peer;

// The BIOS tick: 65536 every hour.
constexpr uint64_t TICK_NS = 3600'000'000'000 / 65536;

sim::Machine& m() { return sim::machine(); }

// `count` bytes in which every run of 256 holds every byte value once (an
// odd step through the values), started at `seed`.
std::vector<uint8_t> every_value(size_t count, uint8_t seed) {
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(seed + i * 167);
    return out;
}

// COM1 with a line (no modem): CTS, DSR and DCD on.  The trace is emptied
// every 50 ms of virtual time: YSEND polls the line, and long waits would
// otherwise fill memory.  A tick read costs 50 us (a slow BIOS) and a port
// access 3 us (a slow ISA bus) so that the waits for the transmitter and
// the waits of many seconds take fewer polls; YSEND still keeps the line
// busy at 115200 bit/s.
void power_on() {
    sim::Config config;
    config.costs.tick_ns = 50'000;
    config.costs.port_ns = 3000;
    config.modem_com = 0;
    for (sim::LineInputs& line : config.lines) line.cts = line.dsr = line.dcd = true;
    sim::power_on(config);
    sim::disk::reset();
    empty_trace_every(50 * MS);
}

uint8_t run_ysend(const std::string& arguments) {
    return sim::run_program(ysend_main, " " + arguments);
}

struct DiskFile {
    std::string name;  // as DOS holds it
    std::vector<uint8_t> data;
};

void put_on_disk(const std::vector<DiskFile>& files) {
    for (const DiskFile& f : files) sim::disk::directory()[f.name] = f.data;
}

std::string lower(const std::string& name) {
    std::string out;
    for (char c : name) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

std::string names_of(const std::vector<DiskFile>& files) {
    std::string out;
    for (const DiskFile& f : files) out += " " + f.name;
    return out;
}

std::string sent_lines(const std::vector<DiskFile>& files) {
    std::string out;
    for (const DiskFile& f : files)
        out += f.name + " " + std::to_string(f.data.size()) + " sent\r\n";
    return out;
}

// Every file arrived exactly, in order, and the batch ended normally.
void expect_received(const Receiver& r, const std::vector<DiskFile>& files) {
    EXPECT_EQ(r.errors, "");
    EXPECT_TRUE(r.finished);
    ASSERT_EQ(r.names.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(r.names[i], lower(files[i].name));
        EXPECT_TRUE(r.files.at(r.names[i]) == files[i].data) << files[i].name;
    }
    EXPECT_EQ(sim::disk::open_handles(), 0u);
    EXPECT_EQ(m().uart(1).ier(), 0);  // the port is given back
}

// The files the brief batch holds: empty, 1, 128, 129, 1024, 1025 and
// 65536 bytes, each with every byte value (where it has room for them).
std::vector<DiskFile> standard_batch() {
    std::vector<DiskFile> files;
    const size_t sizes[] = {0, 1, 128, 129, 1024, 1025, 65536};
    uint8_t seed = 1;
    for (size_t size : sizes) {
        files.push_back({"F" + std::to_string(size) + ".BIN", every_value(size, seed)});
        seed = static_cast<uint8_t>(seed + 37);
    }
    return files;
}

// --- Whole batches -----------------------------------------------------------

struct BatchCase {
    const char* name;
    const char* arguments;  // before the file names
    char request;           // what the receiver asks with
    bool big = true;        // with the file of 65536 bytes
};

class YsendBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(YsendBatch, ArrivesExactIn1KiBBlocks) {
    power_on();
    std::vector<DiskFile> files = standard_batch();
    if (!GetParam().big) files.pop_back();
    put_on_disk(files);
    Receiver receiver(GetParam().request);
    EXPECT_EQ(run_ysend(GetParam().arguments + names_of(files)), 0);
    EXPECT_EQ(m().console(), sent_lines(files));
    expect_received(receiver, files);
    // 1024-byte blocks; a 128-byte one only for a tail of 128 bytes or
    // fewer; none for the empty file.
    std::map<std::string, std::vector<size_t>> lengths = {
        {"f0.bin", {}},
        {"f1.bin", {128}},
        {"f128.bin", {128}},
        {"f129.bin", {1024}},
        {"f1024.bin", {1024}},
        {"f1025.bin", {1024, 128}},
        {"f65536.bin", std::vector<size_t>(64, 1024)}};
    if (!GetParam().big) lengths.erase("f65536.bin");
    EXPECT_EQ(receiver.block_lengths, lengths);
    // The receiver's first 'C' came during YSEND's pause after opening the
    // port (at 100 ms) and was answered: block 0 did not wait for the next
    // 'C', three seconds later.
    EXPECT_LT(receiver.frames.front().first_ns, (ysend::START_DELAY_TICKS + 1) * TICK_NS);
    // Block 0 and the end of the batch are 128-byte blocks.
    EXPECT_EQ(receiver.frames.front().length, 128u);
    EXPECT_EQ(receiver.frames.back().length, 128u);
}

INSTANTIATE_TEST_SUITE_P(Lines, YsendBatch,
                         ::testing::Values(BatchCase{"At115200RtsCts", "1 115200 2", 'C'},
                                           BatchCase{"At38400NoHandshake", "1 38400 0", 'C', false},
                                           BatchCase{"GGivenReceiverAsksC", "1 115200 2 G", 'C',
                                                     false},
                                           BatchCase{"Streamed", "1 115200 2 g", 'G', false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The data blocks of the big file, and how far apart they went.
uint64_t longest_gap_between_data_blocks(const Receiver& r) {
    uint64_t longest = 0;
    for (size_t i = 1; i < r.frames.size(); ++i) {
        const Receiver::Frame& a = r.frames[i - 1];
        const Receiver::Frame& b = r.frames[i];
        if (a.kind == STX && b.kind == STX && b.number == static_cast<uint8_t>(a.number + 1)) {
            longest = std::max(longest, b.first_ns - a.last_ns);
        }
    }
    return longest;
}

TEST(YsendG, DataBlocksStreamWithoutWaitingForAnAck) {
    const std::vector<DiskFile> files = {{"BIG.DAT", every_value(8 * 1024, 9)}};
    for (char request : {'G', 'C'}) {
        SCOPED_TRACE(request);
        power_on();
        put_on_disk(files);
        Receiver receiver(request);
        EXPECT_EQ(run_ysend("1 115200 2 G BIG.DAT"), 0);
        expect_received(receiver, files);
        const uint64_t character_ns = m().uart(1).character_time_ns();
        if (request == 'G') {
            // Back to back: the next block's first byte follows the last
            // byte of the one before within a character time or two.
            EXPECT_LE(longest_gap_between_data_blocks(receiver), 2 * character_ns);
            EXPECT_EQ(std::count_if(receiver.frames.begin(), receiver.frames.end(),
                                    [](const Receiver::Frame& f) { return f.kind == STX; }),
                      8);
        } else {
            // Each block waits for its ACK (the receiver turns round in
            // half a millisecond).
            EXPECT_GE(longest_gap_between_data_blocks(receiver), MS / 2);
        }
    }
}

TEST(YsendG, ReceiverAskingForGWithoutTheGWordEndsTheBatch) {
    power_on();
    put_on_disk({{"A.BIN", every_value(3000, 1)}, {"B.BIN", every_value(10, 2)}});
    Receiver receiver('G');
    EXPECT_EQ(run_ysend("1 115200 2 A.BIN B.BIN"), 1);
    EXPECT_EQ(m().console(),
              "A.BIN not sent: receiver asks for YMODEM-G (give G)\r\n"
              "B.BIN not sent: batch ended\r\n");
    EXPECT_TRUE(receiver.frames.empty());
    // It asked STREAM_REQUESTS times (one 'G' alone may be a damaged 'C')
    // and hears CAN CAN, so that it does not wait out its own limits.
    EXPECT_TRUE(receiver.cancelled);
    EXPECT_LE(m().now(), (ysend::STREAM_REQUESTS * 3000 + 1000) * MS);
}

// --- Wildcards -----------------------------------------------------------------

struct WildcardCase {
    const char* files;    // the file words
    const char* sent;     // the names in block 0, in order
    const char* console;  // YSEND's lines
    uint8_t exit_code;
};

TEST(YsendWildcards, FindFirstAndFindNextGiveTheFiles) {
    const WildcardCase cases[] = {
        {"*.*", "a.bin b.bin c.txt readme",
         "A.BIN 3 sent\r\nB.BIN 4 sent\r\nC.TXT 5 sent\r\n"
         "README 6 sent\r\n",
         0},
        {"*.BIN", "a.bin b.bin", "A.BIN 3 sent\r\nB.BIN 4 sent\r\n", 0},
        {"?.bin c.*", "a.bin b.bin c.txt", "A.BIN 3 sent\r\nB.BIN 4 sent\r\nC.TXT 5 sent\r\n", 0},
        {"*", "readme", "README 6 sent\r\n", 0},  // * alone: no extension
        {"SUB\\*.DAT", "d.dat", "D.DAT 7 sent\r\n", 0},
        {"NONE*.X B.BIN", "b.bin", "NONE*.X not sent: no such file\r\nB.BIN 4 sent\r\n", 1},
        {"nothing.bin", "", "nothing.bin not sent: no such file\r\n", 1},
    };
    for (const WildcardCase& c : cases) {
        SCOPED_TRACE(c.files);
        power_on();
        put_on_disk({{"A.BIN", every_value(3, 1)},
                     {"B.BIN", every_value(4, 2)},
                     {"C.TXT", every_value(5, 3)},
                     {"README", every_value(6, 4)},
                     {"SUB\\D.DAT", every_value(7, 5)}});
        Receiver receiver;
        EXPECT_EQ(run_ysend(std::string("1 115200 0 ") + c.files), c.exit_code);
        EXPECT_EQ(m().console(), c.console);
        std::string sent;
        for (const std::string& name : receiver.names) sent += (sent.empty() ? "" : " ") + name;
        EXPECT_EQ(sent, c.sent);
        EXPECT_TRUE(receiver.finished);  // the batch is ended for the receiver all the same
        EXPECT_EQ(receiver.errors, "");
        for (const std::string& name : receiver.names) {
            const std::string key = name == "d.dat" ? "SUB\\D.DAT" : [&] {
                std::string up;
                for (char ch : name) up += static_cast<char>(ch >= 'a' ? ch - 'a' + 'A' : ch);
                return up;
            }();
            EXPECT_TRUE(receiver.files.at(name) == sim::disk::directory()[key]) << name;
        }
    }
}

// --- Errors on the line ----------------------------------------------------------

using Answer = Receiver::Answer;

struct NakCase {
    const char* name;
    std::vector<size_t> naked;  // frames answered with NAK
    const char* arguments;
    char request;
};

// Frames of the batch below: 0 is A.BIN's block 0, 1 to 3 its data
// blocks, 4 and 5 its two EOTs, 6 B.BIN's block 0, 7 its one block, 8 and
// 9 its EOTs, 10 the end of the batch.  A NAKed frame is sent again and
// counts as another frame.
const NakCase NAKS[] = {
    {"DataBlock", {2}, "1 115200 2", 'C'},
    {"SameBlockNineTimes", {2, 3, 4, 5, 6, 7, 8, 9, 10}, "1 115200 2", 'C'},
    {"BlockZero", {0}, "1 115200 2", 'C'},
    {"SecondEot", {5}, "1 115200 2", 'C'},
    {"EndOfBatch", {10}, "1 115200 2", 'C'},
    {"BlockZeroWithG", {0, 1}, "1 115200 2 G", 'G'},
};

class YsendNak : public ::testing::TestWithParam<NakCase> {};

TEST_P(YsendNak, NakedFramesAreSentAgain) {
    power_on();
    const std::vector<DiskFile> files = {{"A.BIN", every_value(2100, 3)},
                                         {"B.BIN", every_value(700, 4)}};
    put_on_disk(files);
    Receiver receiver(GetParam().request);
    receiver.answer_to = [](size_t index) {
        for (size_t n : GetParam().naked) {
            if (n == index) return Answer::Nak;
        }
        return Answer::Normal;
    };
    EXPECT_EQ(run_ysend(std::string(GetParam().arguments) + names_of(files)), 0);
    EXPECT_EQ(m().console(), sent_lines(files));
    expect_received(receiver, files);
    EXPECT_EQ(receiver.frames.size(), 11 + GetParam().naked.size());
}

INSTANTIATE_TEST_SUITE_P(Line, YsendNak, ::testing::ValuesIn(NAKS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ysend, ElevenNaksInARowEndTheBatch) {
    power_on();
    put_on_disk({{"A.BIN", every_value(2100, 3)}, {"B.BIN", every_value(700, 4)}});
    Receiver receiver;
    receiver.answer_to = [](size_t index) { return index >= 2 ? Answer::Nak : Answer::Normal; };
    EXPECT_EQ(run_ysend("1 115200 2 A.BIN B.BIN"), 1);
    EXPECT_EQ(m().console(), "A.BIN not sent: too many errors\r\nB.BIN not sent: batch ended\r\n");
    // Block 2 went once and MAX_ERRORS times again.
    EXPECT_EQ(receiver.frames.size(), 2u + 1 + ysend::MAX_ERRORS);
    for (size_t i = 2; i < receiver.frames.size(); ++i) EXPECT_EQ(receiver.frames[i].number, 2);
}

// --- The receiver cancels --------------------------------------------------------

struct CancelCase {
    const char* name;
    const char* arguments;
    char request;
    std::function<void(Receiver&)> setup;
    const char* console;
};

const CancelCase CANCELS[] = {
    {"InsteadOfAnAck", "1 115200 2", 'C',
     [](Receiver& r) {
         r.answer_to = [](size_t i) { return i == 2 ? Answer::Cancel : Answer::Normal; };
     },
     "A.BIN not sent: cancelled by the receiver\r\nB.BIN not sent: batch ended\r\n"},
    {"WhileStreaming", "1 115200 2 G", 'G',
     [](Receiver& r) {
         r.on_byte = [&r](size_t n) {
             if (n == 2000) r.send_now("\x18\x18");
         };
     },
     "A.BIN not sent: cancelled by the receiver\r\nB.BIN not sent: batch ended\r\n"},
    {"BeforeTheFirstBlock", "1 115200 2", 'C',
     [](Receiver& r) { r.answer_to = [](size_t) { return Answer::Cancel; }; },
     "A.BIN not sent: cancelled by the receiver\r\nB.BIN not sent: batch ended\r\n"},
    {"BetweenFiles", "1 115200 2", 'C',
     [](Receiver& r) {
         r.answer_to = [](size_t i) { return i == 5 ? Answer::Cancel : Answer::Normal; };
     },
     // A.BIN's second EOT is cancelled, not ACKed: A.BIN is not counted.
     "A.BIN not sent: cancelled by the receiver\r\nB.BIN not sent: batch ended\r\n"},
};

class YsendCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(YsendCancel, CanCanEndsTheBatch) {
    power_on();
    put_on_disk({{"A.BIN", every_value(30000, 3)}, {"B.BIN", every_value(700, 4)}});
    Receiver receiver(GetParam().request);
    GetParam().setup(receiver);
    EXPECT_EQ(run_ysend(std::string(GetParam().arguments) + " A.BIN B.BIN"), 1);
    EXPECT_EQ(m().console(), GetParam().console);
    // YSEND stops sending at once (within a few characters of the CAN CAN's
    // landing) and ends once its last byte is out and END_TICKS have passed.
    const uint64_t cancel_ns = receiver.last_answer_ns;
    const sim::LineByte last = m().uart(1).sent().back();
    EXPECT_LT(last.time_ns, cancel_ns + 3 * m().uart(1).character_time_ns());
    EXPECT_LE(m().now(), cancel_ns + (ysend::END_TICKS + 1) * TICK_NS);
    // A link that still holds the last bytes (DOSBox's nullmodem) gets
    // time to deliver them before the port is closed and DTR drops.
    EXPECT_GE(m().now() - last.time_ns, (ysend::END_TICKS - 1) * TICK_NS);
    EXPECT_EQ(sim::disk::open_handles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Receiver, YsendCancel, ::testing::ValuesIn(CANCELS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ysend, OneCanIsNoCancel) {
    power_on();
    const std::vector<DiskFile> files = {{"A.BIN", every_value(3000, 3)}};
    put_on_disk(files);
    Receiver receiver;
    receiver.on_byte = [&receiver](size_t n) {
        if (n == 200) receiver.send_now("\x18");
    };
    EXPECT_EQ(run_ysend("1 115200 2 A.BIN"), 0);
    expect_received(receiver, files);
}

// --- A silent receiver -----------------------------------------------------------

enum class Since {
    Start,      // YSEND's start (nothing ever came)
    LastFrame,  // the end of the last frame YSEND sent, which went again
                // ANSWER_TICKS after the one before
    LastByte,   // the last byte YSEND sent
};

struct SilentCase {
    const char* name;
    std::function<void(Receiver&)> setup;
    unsigned requests;  // 'C's the receiver sends before block 0
    Since since;
    uint64_t ticks;  // YSEND gives up this long after `since`
    const char* console;
    size_t frames;          // frames YSEND sent
    bool cancelled = true;  // YSEND ended with CAN CAN, for a receiver still listening
};

const SilentCase SILENT[] = {
    {"NeverAnswers", [](Receiver&) {}, 0, Since::Start,
     ysend::START_DELAY_TICKS + ysend::FIRST_TICKS,
     "A.BIN not sent: no receiver\r\nB.BIN not sent: batch ended\r\n", 0},
    // The block is sent again after ANSWER_TICKS; no answer to that either.
    {"AfterBlockZero",
     [](Receiver& r) {
         r.answer_to = [](size_t i) { return i == 0 ? Answer::Silent : Answer::Normal; };
     },
     20, Since::LastFrame, ysend::ANSWER_TICKS,
     "A.BIN not sent: receiver silent\r\nB.BIN not sent: batch ended\r\n", 2},
    {"AfterADataBlock",
     [](Receiver& r) {
         r.answer_to = [](size_t i) { return i == 2 ? Answer::Silent : Answer::Normal; };
     },
     20, Since::LastFrame, ysend::ANSWER_TICKS,
     "A.BIN not sent: receiver silent\r\nB.BIN not sent: batch ended\r\n", 4},
    {"AfterTheLastEot",
     [](Receiver& r) {
         r.answer_to = [](size_t i) { return i == 5 ? Answer::Silent : Answer::Normal; };
     },
     20, Since::LastFrame, ysend::ANSWER_TICKS,
     "A.BIN not sent: receiver silent\r\nB.BIN not sent: batch ended\r\n", 7},
    // After the files: the end of the batch is not acknowledged.
    {"AtTheEndOfTheBatch",
     [](Receiver& r) {
         r.answer_to = [](size_t i) { return i == 10 ? Answer::Silent : Answer::Normal; };
     },
     20, Since::LastFrame, ysend::ANSWER_TICKS,
     "A.BIN 2100 sent\r\nB.BIN 700 sent\r\nBatch not finished: receiver silent\r\n", 12},
    // CTS goes off for good in A.BIN's second block.
    {"HoldsCtsOff",
     [](Receiver& r) {
         r.on_byte = [](size_t n) {
             if (n == 133 + 1029 + 100) m().uart(1).set_cts(false);
         };
     },
     20, Since::LastByte, ysend::ANSWER_TICKS,
     "A.BIN not sent: receiver holds CTS off\r\nB.BIN not sent: batch ended\r\n", 2, false},
};

class YsendSilent : public ::testing::TestWithParam<SilentCase> {};

TEST_P(YsendSilent, GivesUpAfterItsLimit) {
    power_on();
    put_on_disk({{"A.BIN", every_value(2100, 3)}, {"B.BIN", every_value(700, 4)}});
    Receiver receiver('C', GetParam().requests);
    GetParam().setup(receiver);
    EXPECT_EQ(run_ysend("1 115200 2 A.BIN B.BIN"), 1);
    EXPECT_EQ(m().console(), GetParam().console);
    EXPECT_EQ(receiver.frames.size(), GetParam().frames);
    EXPECT_EQ(receiver.cancelled, GetParam().cancelled);
    // Each wait counts changes of the tick count, so it may be up to one
    // tick short; the lines printed meanwhile take a few milliseconds.
    const auto expect_ticks = [](uint64_t took, uint64_t ticks, unsigned waits) {
        EXPECT_GE(took, (ticks - waits) * TICK_NS);
        EXPECT_LE(took, ticks * TICK_NS + 10 * MS);
    };
    uint64_t from = 0;
    unsigned waits = 2;
    if (GetParam().since == Since::Start) {
        waits = 3;
    } else if (GetParam().since == Since::LastByte) {
        from = m().uart(1).sent().back().time_ns;
    } else {
        ASSERT_GE(receiver.frames.size(), 2u);
        const Receiver::Frame& again = receiver.frames.back();
        from = again.last_ns;
        // The frame went again after ANSWER_TICKS of silence.
        expect_ticks(again.first_ns - receiver.frames[receiver.frames.size() - 2].last_ns,
                     ysend::ANSWER_TICKS, 1);
    }
    // The end: END_TICKS whole ticks of quiet (finish_sending), up to one
    // tick change more.
    expect_ticks(m().now() - from, GetParam().ticks + ysend::END_TICKS + 1, waits + 1);
    EXPECT_EQ(sim::disk::open_handles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Receiver, YsendSilent, ::testing::ValuesIn(SILENT),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A damaged answer ----------------------------------------------------------

// One answer of the receiver damaged or lost on the line: the batch goes
// on and every file arrives, within what the receiver's own limits cost.
struct AnswerCase {
    const char* name;
    bool like_rb;  // the receiver behaves as lrzsz's rb (Receiver's options)
    // Damages the `nth` answer (from 0) that equals `answer` and follows a
    // frame of `after_kind` (0: any), into `into` (empty: lost).
    std::string answer;
    uint8_t after_kind;
    std::string into;
    uint64_t within_ms;  // the whole batch (about 1 s without the fault)
};

const AnswerCase ANSWERS[] = {
    // rb ACKs a repeated block 0 and waits for data (NAK after 10 s).
    {"BlockZeroAckLostAgainstRb", true,
     "\x06"
     "C",
     SOH, "C", 12'000},
    {"BlockZeroAckFlippedAgainstRb", true,
     "\x06"
     "C",
     SOH,
     "F"
     "C",
     12'000},
    {"BlockZeroAckLost", false,
     "\x06"
     "C",
     SOH, "C", 2000},
    // One bit: 'C' (43h) becomes 'G' (47h).  The receiver asks again 3 s later.
    {"RequestTurnedIntoG", false, "C", 0, "G", 5000},
    // The ACK of the last EOT of A.BIN lost: the request for B.BIN's block
    // 0 tells YSEND that it arrived.
    {"EotAckLost", false,
     "\x06"
     "C",
     EOT, "C", 2000},
    {"EotAckLostAgainstRb", true,
     "\x06"
     "C",
     EOT, "C", 2000},
};

class YsendAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(YsendAnswer, BatchGoesOnAndEveryFileArrives) {
    power_on();
    const std::vector<DiskFile> files = {{"A.BIN", every_value(2100, 3)},
                                         {"B.BIN", every_value(700, 4)}};
    put_on_disk(files);
    Receiver receiver;
    const AnswerCase& c = GetParam();
    if (c.like_rb) {
        receiver.ack_repeated_header_only = true;
        receiver.nak_after_ns = 10'000 * MS;
    }
    bool damaged = false;
    receiver.damage_answer = [&](std::string& bytes) {
        if (damaged || bytes != c.answer) return;
        if (c.after_kind != 0 &&
            (receiver.frames.empty() || receiver.frames.back().kind != c.after_kind ||
             receiver.frames.back().number != 0)) {
            return;
        }
        damaged = true;
        bytes = c.into;
    };
    EXPECT_EQ(run_ysend("1 115200 2 A.BIN B.BIN"), 0);
    EXPECT_TRUE(damaged);
    EXPECT_EQ(m().console(), sent_lines(files));
    expect_received(receiver, files);
    EXPECT_LE(m().now(), c.within_ms * MS);
}

INSTANTIATE_TEST_SUITE_P(Line, YsendAnswer, ::testing::ValuesIn(ANSWERS),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Files that cannot be read ---------------------------------------------------

using sim::disk::FileCall;

struct DiskCase {
    const char* name;
    std::function<void()> setup;
    const char* console;
    const char* received;  // the files that arrived
    bool cancelled;        // YSEND sent CAN CAN
};

// B.BIN is 3000 bytes: three blocks.
const DiskCase DISK[] = {
    {"CannotOpen", [] { sim::disk::deny_open("B.BIN"); },
     "A.BIN 2100 sent\r\nB.BIN not sent: cannot open\r\nC.BIN 700 sent\r\n", "a.bin c.bin", false},
    {"OpenCriticalError",
     [] { sim::disk::critical_error(FileCall::OpenRead, "B.BIN", 1, sim::disk::Answer::Fail); },
     "A.BIN 2100 sent\r\nB.BIN not sent: cannot open\r\nC.BIN 700 sent\r\n", "a.bin c.bin", false},
    {"ReadFailsInTheMiddle", [] { sim::disk::fail_reads_after("B.BIN", 2048); },
     "A.BIN 2100 sent\r\nB.BIN not sent: read error\r\nC.BIN not sent: batch ended\r\n", "a.bin",
     true},
    {"ReadIgnoredOnDos2",
     [] { sim::disk::critical_error(FileCall::Read, "B.BIN", 2, sim::disk::Answer::Ignore); },
     "A.BIN 2100 sent\r\nB.BIN not sent: read error\r\nC.BIN not sent: batch ended\r\n", "a.bin",
     true},
};

class YsendDisk : public ::testing::TestWithParam<DiskCase> {};

TEST_P(YsendDisk, UnreadableFileIsNotSent) {
    power_on();
    put_on_disk({{"A.BIN", every_value(2100, 3)},
                 {"B.BIN", every_value(3000, 4)},
                 {"C.BIN", every_value(700, 5)}});
    GetParam().setup();
    Receiver receiver;
    EXPECT_EQ(run_ysend("1 115200 2 ?.BIN"), 1);
    EXPECT_EQ(m().console(), GetParam().console);
    std::string received;
    for (const auto& [name, data] : receiver.files) {
        if (name == "b.bin") continue;  // cut short: its receiver throws it away
        received += (received.empty() ? "" : " ") + name;
        EXPECT_TRUE(data == sim::disk::directory()[lower(name) == "a.bin" ? "A.BIN" : "C.BIN"]);
    }
    EXPECT_EQ(received, GetParam().received);
    EXPECT_EQ(receiver.cancelled, GetParam().cancelled);
    EXPECT_EQ(receiver.finished, !GetParam().cancelled);
    EXPECT_EQ(sim::disk::open_handles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, YsendDisk, ::testing::ValuesIn(DISK),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Esc on the keyboard ------------------------------------------------------------

// Esc (DOS standard input) ends the batch between two frames with CAN CAN,
// whatever the receiver asked for; the file's line says so.
TEST(Ysend, EscCancelsTheBatch) {
    for (const char* arguments : {"1 115200 2 A.BIN B.BIN", "1 115200 2 G A.BIN B.BIN"}) {
        SCOPED_TRACE(arguments);
        power_on();
        put_on_disk({{"A.BIN", every_value(30000, 3)}, {"B.BIN", every_value(700, 4)}});
        Receiver receiver(arguments[11] == 'G' ? 'G' : 'C');
        m().keyboard().type(600 * MS, "\x1b");
        EXPECT_EQ(run_ysend(arguments), 1);
        EXPECT_EQ(m().console(),
                  "A.BIN not sent: cancelled by Esc\r\nB.BIN not sent: batch ended\r\n");
        EXPECT_TRUE(receiver.cancelled);
        EXPECT_EQ(receiver.errors, "");  // the CAN CAN came between frames
        EXPECT_LT(m().uart(1).sent().back().time_ns, 600 * MS + 2 * TICK_NS + 100 * MS);
        EXPECT_EQ(sim::disk::open_handles(), 0u);
    }
}

// --- The carrier -----------------------------------------------------------------

TEST(Ysend, CarrierLostEndsTheBatchAtOnce) {
    power_on();
    put_on_disk({{"A.BIN", every_value(30000, 3)}, {"B.BIN", every_value(700, 4)}});
    Receiver receiver;
    uint64_t lost_ns = 0;
    receiver.on_byte = [&lost_ns](size_t n) {
        if (n == 5000) {
            lost_ns = m().now();
            m().uart(1).set_dcd(false);
        }
    };
    EXPECT_EQ(run_ysend("1 115200 2 A.BIN B.BIN"), 1);
    EXPECT_EQ(m().console(), "A.BIN not sent: carrier lost\r\nB.BIN not sent: batch ended\r\n");
    EXPECT_LT(m().uart(1).sent().back().time_ns, lost_ns + 3 * m().uart(1).character_time_ns());
    EXPECT_LE(m().now(), lost_ns + (ysend::END_TICKS + 2) * TICK_NS);
}

TEST(Ysend, WithoutCarrierDetectTheBatchStillGoes) {
    power_on();
    m().uart(1).set_dcd(false);
    const std::vector<DiskFile> files = {{"A.BIN", every_value(3000, 3)}};
    put_on_disk(files);
    Receiver receiver;
    EXPECT_EQ(run_ysend("1 115200 2 A.BIN"), 0);
    EXPECT_EQ(m().console(), "No carrier detect: not watching the carrier\r\nA.BIN 3000 sent\r\n");
    expect_received(receiver, files);
}

// --- Command line ------------------------------------------------------------------

// Nothing answers at the port's address: YSEND says so on one line and ends
// at once with errorlevel 1, after the one read that told it, instead of
// waiting 30 s for a receiver that cannot be heard.
TEST(Ysend, NoControllerAtThePortIsSaidAtOnce) {
    expect_no_serial_port_said_at_once(
        "YSEND", ysend_main, "115200 2 A.BIN",
        [] {
            sim::disk::reset();
            put_on_disk({{"A.BIN", every_value(300, 1)}});
        },
        [] { EXPECT_EQ(sim::disk::open_handles(), 0u); });
}

TEST(Ysend, WrongCommandLinesGiveTheUsageLineAndNeverOpenThePort) {
    const char* bad[] = {"",           "1",          "1 9600",    "1 9600 0",      "1 9600 0 G",
                         "0 9600 0 A", "5 9600 0 A", "1 49 0 A",  "1 115201 0 A",  "1 9600 1 A",
                         "1 9600 3 A", "x 9600 0 A", "1 96k 0 A", "1 1234567 0 A", "1 9600 0 G A",
                         "1 9600 2x A"};
    for (const char* args : bad) {
        SCOPED_TRACE(args);
        power_on();
        EXPECT_EQ(run_ysend(args), 1);
        EXPECT_EQ(m().console(),
                  "Usage: YSEND port speed handshake [G] file...  (port 1-4, handshake 0 none or 2"
                  " RTS/CTS; YMODEM is binary, so XON/XOFF cannot be used; G: YMODEM-G when the"
                  " receiver asks for it, handshake 2 only; wildcards * and ? allowed)\r\n");
        EXPECT_EQ(m().uart(1).mcr(), 0);
        EXPECT_TRUE(m().uart(1).sent().empty());
    }
}

}  // namespace
