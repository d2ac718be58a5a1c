// YRECV on the simulated PC, against a YMODEM batch sender written here
// that can damage what it sends: the files must arrive byte for byte, or
// YRECV must give up cleanly (CAN CAN, no file left under its own name
// that is not complete, exit code 1).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "examples/yrecv/yrecv.h"
#include "serial/serial.h"
#include "sim/disk.h"
#include "sim/machine.h"

namespace {

constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;
constexpr uint64_t MS = 1'000'000;

sim::Machine& m() { return sim::machine(); }

// XMODEM's CRC-16, computed bit by bit (independent of YRECV's table).
uint16_t crc16(const std::string& bytes) {
    uint16_t crc = 0;
    for (char ch : bytes) {
        crc ^= static_cast<uint16_t>(static_cast<uint8_t>(ch) << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

std::vector<uint8_t> random_bytes(size_t count, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<uint8_t> out(count);
    for (uint8_t& b : out) b = static_cast<uint8_t>(random());
    return out;
}

struct SentFile {
    std::string name;
    std::vector<uint8_t> data;
    bool sized = true;  // block 0 gives the size
};

// A YMODEM batch sender on the far end of COM1.  It answers YRECV's bytes
// (C, G, ACK, NAK, CAN) as a sender does and lets a test change each frame
// before it goes out.  Asked with G, it streams a file's data blocks and
// its EOT back to back (YMODEM-G) and, as lrzsz's sb does, streams on
// after a CAN CAN.
class Sender {
public:
    // Called for each frame (a block or an EOT) with its running number
    // from 0; may change the bytes, delay them, or cut the line.
    struct Frame {
        uint64_t index = 0;
        std::string bytes;
        uint64_t delay_ns = 0;
        size_t hold_at = 0;    // with hold_ns: bytes before the pause
        uint64_t hold_ns = 0;  // a silent pause inside the frame
        bool send = true;
        std::function<void()> after;  // run when the frame has been queued
    };
    std::function<void(Frame&)> damage;
    // Puts the bytes on the line one at a time and starts none while the
    // controller's RTS is off (a peer that honours RTS/CTS, about one
    // character late).  Without it a frame goes out whole, whatever RTS.
    bool honour_rts = false;
    // Responses (counted from 0) that the sender takes as garbled: it sends
    // the block again, as after a timeout.
    std::vector<uint64_t> lost_responses;

    explicit Sender(std::vector<SentFile> files) : files_(std::move(files)) {
        m().uart(1).on_transmit = [this](const sim::LineByte& b) { heard(b.byte); };
    }
    ~Sender() { m().uart(1).on_transmit = nullptr; }

    std::string heard_bytes;
    unsigned naks = 0;
    // For each NAK, the time since the last byte the sender sent landed.
    std::vector<int64_t> nak_gaps_ns;
    unsigned frames = 0;
    bool finished = false;   // the batch ended with the empty block 0
    bool cancelled = false;  // CAN CAN heard
    uint64_t cancel_heard_ns = 0;
    bool gone = false;       // the sender has stopped answering
    bool streamed = false;   // asked with G: the data went out without waiting
    unsigned rts_holds = 0;  // with honour_rts: times RTS held the sender

    // When the last byte sent landed in the receiver (0: none sent).
    uint64_t last_landing_ns() const { return last_landing_; }

    void cancel_now() {
        gone = true;
        queue(std::string("\x18\x18", 2));
    }

private:
    enum class Phase { Start, Header, DataStart, Data, Eot, End, Done };

    void heard(uint8_t byte) {
        heard_bytes.push_back(static_cast<char>(byte));
        if (byte == CAN) {
            if (++cans_ >= 2) {
                if (!cancelled) cancel_heard_ns = m().now();
                cancelled = true;
                phase_ = Phase::Done;
            }
            return;
        }
        cans_ = 0;
        if (gone || phase_ == Phase::Done) return;
        if (byte == NAK) {
            ++naks;
            nak_gaps_ns.push_back(static_cast<int64_t>(m().now() - last_landing_));
        }
        const uint64_t response = responses_++;
        bool ok = byte == ACK;
        for (uint64_t lost : lost_responses) {
            if (lost == response) ok = false;
        }
        const bool again = !ok && (byte == NAK || byte == 'C' || byte == 'G' || byte == ACK);
        switch (phase_) {
            case Phase::Start:
                if (byte == 'C' || byte == 'G') {
                    streaming_ = byte == 'G';
                    send_header();
                }
                break;
            case Phase::Header:
                if (ok) {
                    phase_ = Phase::DataStart;
                } else if (again) {
                    send_header();
                }
                break;
            case Phase::DataStart:
                if (byte == 'C' || byte == 'G') {
                    block_ = 1;
                    offset_ = 0;
                    if (streaming_) {
                        stream();
                    } else {
                        send_data();
                    }
                }
                break;
            case Phase::Data:
                if (ok) {
                    offset_ += length_;
                    ++block_;
                    send_data();
                } else if (again) {
                    send_data();
                }
                break;
            case Phase::Eot:
                if (ok) {
                    ++file_;
                    phase_ = Phase::Start;
                } else if (again) {
                    send_frame(std::string(1, static_cast<char>(EOT)));
                }
                break;
            case Phase::End:
                if (ok) {
                    finished = true;
                    phase_ = Phase::Done;
                } else if (again) {
                    send_header();
                }
                break;
            case Phase::Done: break;
        }
    }

    static std::string block(uint8_t number, const std::string& data, size_t size) {
        std::string payload = data;
        payload.resize(size, '\x1a');
        std::string out;
        out += static_cast<char>(size == 128 ? SOH : STX);
        out += static_cast<char>(number);
        out += static_cast<char>(0xFF - number);
        out += payload;
        const uint16_t crc = crc16(payload);
        out += static_cast<char>(crc >> 8);
        out += static_cast<char>(crc & 0xFF);
        return out;
    }

    void send_header() {
        std::string data;
        if (file_ < files_.size()) {
            const SentFile& f = files_[file_];
            data = f.name + '\0';
            if (f.sized) data += std::to_string(f.data.size()) + " 14712345670 100644";
            phase_ = Phase::Header;
        } else {
            phase_ = Phase::End;
        }
        data.resize(128, '\0');
        send_frame(block(0, data, 128));
    }

    // The next data block from offset_, or EOT when the file is done:
    // 1024-byte blocks, and a 128-byte one for a tail of 128 or fewer.
    void send_data() {
        const std::vector<uint8_t>& data = files_[file_].data;
        if (offset_ >= data.size()) {
            phase_ = Phase::Eot;
            send_frame(std::string(1, static_cast<char>(EOT)));
            return;
        }
        phase_ = Phase::Data;
        const size_t left = data.size() - offset_;
        const size_t size = left <= 128 ? 128 : 1024;
        length_ = std::min(left, size);
        send_frame(block(static_cast<uint8_t>(block_),
                         std::string(data.begin() + static_cast<std::ptrdiff_t>(offset_),
                                     data.begin() + static_cast<std::ptrdiff_t>(offset_ + length_)),
                         size));
    }

    // YMODEM-G: every data block and the EOT, without waiting.
    void stream() {
        streamed = true;
        for (;;) {
            send_data();
            if (phase_ == Phase::Eot || gone) return;
            offset_ += length_;
            ++block_;
        }
    }

    void send_frame(std::string bytes) {
        Frame frame;
        frame.index = frames++;
        frame.bytes = std::move(bytes);
        if (damage) damage(frame);
        if (!frame.send) {
            gone = true;
        } else {
            const uint64_t start = m().now() + MS / 2 + frame.delay_ns;  // the sender's turnaround
            if (honour_rts) {
                m().at(start, [this, frame] { put(frame.bytes, frame.hold_at, frame.hold_ns); });
            } else if (frame.hold_ns == 0) {
                m().at(start, [this, b = frame.bytes] { queue(b); });
            } else {
                m().at(start, [this, b = frame.bytes.substr(0, frame.hold_at)] { queue(b); });
                m().at(start + frame.hold_ns,
                       [this, b = frame.bytes.substr(frame.hold_at)] { queue(b); });
            }
        }
        if (frame.after) frame.after();
    }

    void queue(const std::string& bytes) {
        if (honour_rts) {
            put(bytes, 0, 0);
            return;
        }
        m().uart(1).send(bytes);
        last_landing_ = m().uart(1).receive_idle_at();
    }

    // honour_rts: the bytes join the line's queue, with a pause of
    // `hold_ns` before the one at `hold_at`.
    void put(const std::string& bytes, size_t hold_at, uint64_t hold_ns) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            out_.push_back({static_cast<uint8_t>(bytes[i]), i == hold_at ? hold_ns : 0});
        }
        if (!pumping_) pump();
    }

    // Starts the next byte when the line is free and RTS is on.
    void pump() {
        pumping_ = false;
        if (out_.empty()) return;
        sim::Uart& uart = m().uart(1);
        uint64_t wait = out_.front().pause_ns;
        out_.front().pause_ns = 0;
        if (wait == 0 && !uart.rts_out()) {
            if (!held_) ++rts_holds;
            held_ = true;
            wait = uart.character_time_ns();
        }
        if (wait == 0) {
            held_ = false;
            uart.send(out_.front().byte);
            out_.pop_front();
            last_landing_ = uart.receive_idle_at();
            wait = last_landing_ - m().now();
        }
        pumping_ = true;
        m().at(m().now() + wait, [this] { pump(); });
    }

    struct Out {
        uint8_t byte;
        uint64_t pause_ns;  // silence before it
    };
    std::deque<Out> out_;
    bool pumping_ = false;
    bool held_ = false;
    bool streaming_ = false;

    std::vector<SentFile> files_;
    Phase phase_ = Phase::Start;
    size_t file_ = 0;
    size_t offset_ = 0;
    size_t length_ = 0;
    unsigned block_ = 0;
    unsigned cans_ = 0;
    uint64_t responses_ = 0;
    uint64_t last_landing_ = 0;
};

// COM1 with a line (no modem): CTS, DSR and DCD on.  The trace is emptied
// every 50 ms of virtual time: YRECV polls the line, and long waits would
// otherwise fill memory.  A tick read costs 50 us (a slow BIOS) so that the
// waits of many seconds take fewer polls; YRECV reads the clock only when
// no byte is waiting, so it still keeps up with 115200 bit/s.
void power_on(bool keep_disk = false) {
    sim::Config config;
    config.costs.tick_ns = 50'000;
    config.modem_com = 0;
    for (sim::LineInputs& line : config.lines) line.cts = line.dsr = line.dcd = true;
    sim::power_on(config);
    if (!keep_disk) sim::disk::reset();
    struct Clearer {
        static void arm() {
            m().at(m().now() + 50 * MS, [] {
                m().trace().clear();
                arm();
            });
        }
    };
    Clearer::arm();
}

// The BIOS tick: 65536 every hour.
constexpr uint64_t TICK_NS = 3600'000'000'000 / 65536;

// YRECV gave up `ticks` timer ticks (give or take one) after the line went
// silent: its CAN CAN came that long after the sender's last byte.
void expect_gave_up_after(const Sender& sender, uint64_t ticks) {
    ASSERT_TRUE(sender.cancelled);
    const uint64_t silent_ns = sender.cancel_heard_ns - sender.last_landing_ns();
    EXPECT_GE(silent_ns, (ticks - 1) * TICK_NS);
    EXPECT_LE(silent_ns, (ticks + 1) * TICK_NS);
}

uint8_t run_yrecv(const std::string& arguments) {
    return sim::run_program(yrecv_main, " " + arguments);
}

std::string file_text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::vector<SentFile> standard_batch() {
    std::vector<SentFile> files;
    const size_t sizes[] = {0, 1, 127, 128, 129, 1023, 1024, 1025, 5000};
    uint64_t seed = 1;
    for (size_t size : sizes) {
        files.push_back({"f" + std::to_string(size) + ".bin", random_bytes(size, seed++)});
    }
    return files;
}

std::string dos_name(const std::string& name) {
    std::string out;
    for (char c : name) out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return out;
}

// Every file of `files` arrived exactly, and nothing else is in the directory.
void expect_all_arrived(const std::vector<SentFile>& files) {
    std::map<std::string, std::vector<uint8_t>> wanted;
    std::string lines;
    for (const SentFile& f : files) {
        wanted[dos_name(f.name)] = f.data;
        lines += dos_name(f.name) + " " + std::to_string(f.data.size()) + " received\r\n";
    }
    EXPECT_EQ(m().console(), lines);
    ASSERT_EQ(sim::disk::directory().size(), wanted.size());
    for (const auto& [name, data] : wanted) {
        ASSERT_TRUE(sim::disk::directory().count(name)) << name;
        EXPECT_EQ(file_text(sim::disk::directory()[name]), file_text(data)) << name;
    }
    EXPECT_EQ(sim::disk::open_handles(), 0u);
}

// --- Whole batches ---------------------------------------------------------

struct BatchCase {
    const char* name;
    const char* arguments;
};

class YrecvBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(YrecvBatch, EveryFileArrivesByteForByte) {
    power_on();
    std::vector<SentFile> files = standard_batch();
    Sender sender(files);
    EXPECT_EQ(run_yrecv(GetParam().arguments), 0);
    EXPECT_TRUE(sender.finished);
    EXPECT_EQ(sender.naks, files.size());  // the first EOT of each file only
    expect_all_arrived(files);
    // The exchange opens with 'C', and the port is closed again.
    EXPECT_EQ(sender.heard_bytes.substr(0, 1), "C");
    EXPECT_EQ(m().uart(1).ier(), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, YrecvBatch,
                         ::testing::Values(BatchCase{"At115200RtsCts", "1 115200 2"},
                                           BatchCase{"At9600NoHandshake", "1 9600 0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Yrecv, EmptyBatchEndsWithExitCodeZero) {
    power_on();
    Sender sender({});
    EXPECT_EQ(run_yrecv("1 115200 0"), 0);
    EXPECT_TRUE(sender.finished);
    EXPECT_EQ(m().console(), "");
    EXPECT_TRUE(sim::disk::directory().empty());
}

TEST(Yrecv, FileIsCutToTheSizeOfBlockZeroOrKeptWholeWithoutOne) {
    power_on();
    std::vector<SentFile> files = {{"cut.txt", random_bytes(300, 5)},
                                   {"whole.txt", random_bytes(300, 6), false}};
    Sender sender(files);
    EXPECT_EQ(run_yrecv("1 115200 0"), 0);
    EXPECT_EQ(file_text(sim::disk::directory()["CUT.TXT"]), file_text(files[0].data));
    // Without a size the padding of the last block stays: 300 bytes take a
    // 1024-byte block.
    std::string whole = file_text(files[1].data);
    whole.resize(1024, '\x1a');
    EXPECT_EQ(file_text(sim::disk::directory()["WHOLE.TXT"]), whole);
    EXPECT_EQ(m().console(), "CUT.TXT 300 received\r\nWHOLE.TXT 1024 received\r\n");
}

TEST(Yrecv, ReplacesAFileOfTheSameName) {
    power_on();
    sim::disk::directory()["OLD.DAT"] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<SentFile> files = {{"old.dat", random_bytes(10, 7)}};
    Sender sender(files);
    EXPECT_EQ(run_yrecv("1 115200 0"), 0);
    expect_all_arrived(files);
}

TEST(Yrecv, ReadOnlyFileOfTheSameNameIsKeptAndTheNewOneDropped) {
    power_on();
    sim::disk::directory()["KEEP.DAT"] = {1, 2, 3};
    sim::disk::make_read_only("KEEP.DAT");
    std::vector<SentFile> files = {{"keep.dat", random_bytes(10, 8)},
                                   {"next.dat", random_bytes(20, 9)}};
    Sender sender(files);
    EXPECT_EQ(run_yrecv("1 115200 0"), 1);
    EXPECT_EQ(m().console(),
              "KEEP.DAT 10 not received: cannot replace the file of that name\r\n"
              "NEXT.DAT 20 received\r\n");
    EXPECT_EQ(sim::disk::directory()["KEEP.DAT"], (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(sim::disk::directory().count(yrecv::TEMPORARY_NAME), 0u);
}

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
    // The NAK for the damaged block waits for a second of silence (18 ticks);
    // the one for the first EOT comes at once.
    ASSERT_EQ(sender.nak_gaps_ns.size(), 2u);
    EXPECT_GE(sender.nak_gaps_ns[0], 17 * 54'900'000);
    EXPECT_LT(sender.nak_gaps_ns[0], 19 * 55'000'000);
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

// --- Giving up -------------------------------------------------------------

// The files before `broken` arrived; `broken` and later ones are nowhere,
// and the temporary file is gone.
void expect_arrived_before(const std::vector<SentFile>& files, size_t broken) {
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = dos_name(files[i].name);
        if (i < broken) {
            EXPECT_EQ(file_text(sim::disk::directory()[name]), file_text(files[i].data)) << name;
        } else {
            EXPECT_EQ(sim::disk::directory().count(name), 0u) << name;
        }
    }
    EXPECT_EQ(sim::disk::directory().count(yrecv::TEMPORARY_NAME), 0u);
    EXPECT_EQ(sim::disk::open_handles(), 0u);
}

std::vector<SentFile> two_files() {
    return {{"first.bin", random_bytes(1500, 21)}, {"second.bin", random_bytes(5000, 22)}};
}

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

// second.bin of two_files() goes to YRECV.$$$ in five writes, after the two
// of first.bin; then YRECV.$$$ is closed, SECOND.BIN deleted (it is not
// there) and YRECV.$$$ renamed to SECOND.BIN.  On DOS 2 the start-up's
// handler can only answer Ignore, and DOS then reports success.
const CriticalCase CRITICAL[] = {
    {"WriteIgnoredOnDos2", FileCall::Write, "YRECV.$$$", 4, Answer::Ignore, "1 115200 0"},
    {"WriteIgnoredOnDos2WithG", FileCall::Write, "YRECV.$$$", 4, Answer::Ignore, "1 115200 2 G"},
    {"WriteFailedOnDos3", FileCall::Write, "YRECV.$$$", 4, Answer::Fail, "1 115200 0"},
    {"CreateIgnoredOnDos2", FileCall::Create, "YRECV.$$$", 2, Answer::Ignore, "1 115200 0"},
    {"CloseIgnoredOnDos2", FileCall::Close, "YRECV.$$$", 2, Answer::Ignore, "1 115200 0"},
    {"CloseFailedOnDos3", FileCall::Close, "YRECV.$$$", 2, Answer::Fail, "1 115200 0"},
    {"CloseFailedOnDos3WithG", FileCall::Close, "YRECV.$$$", 2, Answer::Fail, "1 115200 2 G"},
    {"DeleteIgnoredOnDos2", FileCall::Delete, "SECOND.BIN", 1, Answer::Ignore, "1 115200 0"},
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

TEST(Yrecv, TemporaryFileLeftByADosAbortGoesAtTheNextStart) {
    power_on();
    // On DOS 3 and later an error that allows neither Fail nor Ignore ends
    // YRECV: the start-up puts the port back and DOS ends the process.
    sim::disk::critical_error(FileCall::Write, yrecv::TEMPORARY_NAME, 4, Answer::Abort);
    const std::vector<SentFile> files = two_files();
    {
        Sender sender(files);
        EXPECT_THROW(run_yrecv("1 115200 0"), sim::disk::ProcessEnded);
        close_port();
    }
    // second.bin's first block is left behind, under the temporary name.
    ASSERT_EQ(sim::disk::directory().count(yrecv::TEMPORARY_NAME), 1u);
    EXPECT_EQ(sim::disk::directory()[yrecv::TEMPORARY_NAME].size(), 1024u);

    power_on(/*keep_disk=*/true);
    Sender sender({});
    EXPECT_EQ(run_yrecv("1 115200 0"), 0);
    EXPECT_TRUE(sender.finished);
    EXPECT_EQ(sim::disk::directory().count(yrecv::TEMPORARY_NAME), 0u);
    EXPECT_EQ(file_text(sim::disk::directory()["FIRST.BIN"]), file_text(files[0].data));
}

TEST(Yrecv, DiskFailingAtTheStartEndsBeforeThePortIsTouched) {
    power_on();
    sim::disk::critical_error(FileCall::Delete, yrecv::TEMPORARY_NAME, 1, Answer::Ignore);
    EXPECT_EQ(run_yrecv("1 115200 0"), 1);
    EXPECT_EQ(m().console(), "Batch not finished: disk error\r\n");
    EXPECT_EQ(m().uart(1).mcr(), 0);
    EXPECT_TRUE(m().uart(1).sent().empty());
}

TEST(Yrecv, TemporaryFileThatCannotBeCreatedCancelsTheBatch) {
    power_on();
    sim::disk::make_read_only(yrecv::TEMPORARY_NAME);
    std::vector<SentFile> files = two_files();
    Sender sender(files);
    EXPECT_EQ(run_yrecv("1 115200 0"), 1);
    EXPECT_TRUE(sender.cancelled);
    EXPECT_EQ(m().console(), "FIRST.BIN 1500 not received: disk error\r\n");
    expect_arrived_before(files, 0);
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

// --- YMODEM-G --------------------------------------------------------------

// What YRECV answers a YMODEM-G sender for each file of a batch that
// arrives: G for block 0, ACK and G, nothing per data block, NAK and ACK
// for the two EOTs.
std::string streaming_answers(size_t files) {
    std::string out;
    for (size_t i = 0; i < files; ++i) out += "G\x06G\x15\x06";
    return out + "G\x06";  // the empty block 0 that ends the batch
}

struct StreamCase {
    const char* name;
    const char* arguments;
    uint64_t write_ns;  // each DOS write takes this long
};

class YrecvG : public ::testing::TestWithParam<StreamCase> {};

TEST_P(YrecvG, NoAckPerBlockAndNoByteLost) {
    power_on();
    sim::disk::set_write_time(GetParam().write_ns);
    std::vector<SentFile> files = standard_batch();
    files.push_back({"big.bin", random_bytes(20 * 1024 + 7, 61)});
    Sender sender(files);
    sender.honour_rts = true;
    EXPECT_EQ(run_yrecv(GetParam().arguments), 0);
    EXPECT_TRUE(sender.finished);
    EXPECT_TRUE(sender.streamed);
    EXPECT_EQ(sender.heard_bytes, streaming_answers(files.size()));
    expect_all_arrived(files);
    EXPECT_EQ(serial_state.rx_dropped, 0u);
    EXPECT_EQ(m().overruns(), 0u);
    if (GetParam().write_ns != 0) {
        EXPECT_GT(sender.rts_holds, 0u);
    }
}

// A 250 ms write lets 2880 bytes arrive at 115200 bit/s, more than the
// ring holds: RTS must hold the sender while DOS writes.
INSTANTIATE_TEST_SUITE_P(Lines, YrecvG,
                         ::testing::Values(StreamCase{"At115200", "1 115200 2 G", 0},
                                           StreamCase{"SlowDiskWritesAt115200", "1 115200 2 g",
                                                      250 * MS}),
                         [](const auto& info) { return std::string(info.param.name); });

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

// --- Names -----------------------------------------------------------------

TEST(Yrecv, NamesDosCannotTakeAreRefusedAndNeverWritten) {
    power_on();
    std::vector<SentFile> files = {
        {"../evil.bin", random_bytes(10, 31)}, {"c:autoexec.bat", random_bytes(10, 32)},
        {"dir/x.txt", random_bytes(10, 33)},   {"con", random_bytes(10, 34)},
        {"ok.txt", random_bytes(2000, 35)},    {"longername.txt", random_bytes(1030, 36)}};
    Sender sender(files);
    EXPECT_EQ(run_yrecv("1 115200 0"), 1);
    EXPECT_TRUE(sender.finished);
    EXPECT_EQ(m().console(),
              "../evil.bin 10 refused: not a DOS file name\r\n"
              "c:autoexec.bat 10 refused: not a DOS file name\r\n"
              "dir/x.txt 10 refused: not a DOS file name\r\n"
              "con 10 refused: not a DOS file name\r\n"
              "OK.TXT 2000 received\r\n"
              "longername.txt 1030 refused: not a DOS file name\r\n");
    ASSERT_EQ(sim::disk::directory().size(), 1u);
    EXPECT_EQ(file_text(sim::disk::directory()["OK.TXT"]), file_text(files[4].data));
}

struct NameCase {
    const char* given;
    const char* dos;  // nullptr: refused
};

TEST(YrecvNames, DosFileName) {
    const NameCase cases[] = {
        {"readme.txt", "README.TXT"},
        {"A", "A"},
        {"12345678.123", "12345678.123"},
        {"f~1$!#%&'()-@^_`{}.x", nullptr},  // 17 characters before the dot
        {"f~1$!#%&.(@_", "F~1$!#%&.(@_"},
        {"", nullptr},
        {".", nullptr},
        {"..", nullptr},
        {".profile", nullptr},
        {"name.", nullptr},
        {"a.b.c", nullptr},
        {"123456789", nullptr},
        {"a.1234", nullptr},
        {"a/b", nullptr},
        {"a\\b", nullptr},
        {"c:x", nullptr},
        {"a b", nullptr},
        {"a*b", nullptr},
        {"a?", nullptr},
        {"a+b", nullptr},
        {"a,b", nullptr},
        {"a;b", nullptr},
        {"a=b", nullptr},
        {"a[b]", nullptr},
        {"a|b", nullptr},
        {"a\"b", nullptr},
        {"a<b>", nullptr},
        {"\xe9t\xe9", nullptr},
        {"a\tb", nullptr},
        {"con", nullptr},
        {"CON.TXT", nullptr},
        {"aux", nullptr},
        {"nul.bin", nullptr},
        {"prn", nullptr},
        {"clock$", nullptr},
        {"com1", nullptr},
        {"COM9.X", nullptr},
        {"lpt3", nullptr},
        {"com0", "COM0"},
        {"com10", "COM10"},
        {"console", "CONSOLE"},
        {"lpt", "LPT"},
        {"yrecv.$$$", nullptr},
        {"YRECV.$$", "YRECV.$$"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.given);
        char out[13] = {};
        const bool ok =
            yrecv::dos_file_name(reinterpret_cast<const uint8_t*>(c.given),
                                 static_cast<uint16_t>(std::string(c.given).size()), out);
        EXPECT_EQ(ok, c.dos != nullptr);
        if (ok && c.dos) {
            EXPECT_STREQ(out, c.dos);
        }
    }
}

// --- CRC and command line ----------------------------------------------------

TEST(YrecvCrc, MatchesABitwiseOracle) {
    yrecv::crc16_init();
    const std::string check = "123456789";
    uint16_t crc = 0;
    for (char c : check) crc = yrecv::crc16_update(crc, static_cast<uint8_t>(c));
    EXPECT_EQ(crc, 0x31C3);  // the published check value of CRC-16/XMODEM
    const std::vector<uint8_t> data = random_bytes(4096, 3);
    crc = 0;
    for (uint8_t b : data) crc = yrecv::crc16_update(crc, b);
    EXPECT_EQ(crc, crc16(file_text(data)));
}

TEST(Yrecv, WrongCommandLinesGiveTheUsageLineAndNeverOpenThePort) {
    const char* bad[] = {"",           "1",          "1 9600",      "1 9600 0 0",
                         "0 9600 0",   "5 9600 0",   "1 0 0",       "1 49 0",
                         "1 115201 0", "1 9600 1",   "1 9600 3",    "1 9600 -2",
                         "x 9600 0",   "1 96k 0",    "1 9600 2x",   "1 1234567 0",
                         "1 9600 0 G", "1 9600 2 X", "1 9600 2 GG", "1 9600 2 G G",
                         "1 9600 G 2", "1 9600 2 G0"};
    for (const char* args : bad) {
        SCOPED_TRACE(args);
        power_on();
        EXPECT_EQ(run_yrecv(args), 1);
        EXPECT_EQ(
            m().console(),
            "Usage: YRECV port speed handshake [G]  (port 1-4, handshake 0 none or 2 RTS/CTS;"
            " YMODEM is binary, so XON/XOFF cannot be used; G: YMODEM-G, handshake 2 only)\r\n");
        EXPECT_EQ(m().uart(1).mcr(), 0);
        EXPECT_TRUE(m().uart(1).sent().empty());
    }
}

TEST(Yrecv, WithoutCarrierDetectTheTransferStillRuns) {
    power_on();
    m().uart(1).set_dcd(false);
    std::vector<SentFile> files = {{"a.bin", random_bytes(2000, 41)}};
    Sender sender(files);
    EXPECT_EQ(run_yrecv("1 115200 0"), 0);
    EXPECT_EQ(m().console(),
              "No carrier detect: not watching the carrier\r\nA.BIN 2000 received\r\n");
    EXPECT_EQ(file_text(sim::disk::directory()["A.BIN"]), file_text(files[0].data));
    // Every answer went out at once, none was dropped and sent again after a
    // time limit (the 'C' that follows an ACK finds the transmitter busy):
    // the batch takes a fraction of a second, not START_TICKS more.
    EXPECT_EQ(sender.heard_bytes,
              "C\x06"
              "C\x06\x06\x15\x06"
              "C\x06");
    EXPECT_LT(m().now(), 1000 * MS);
}

}  // namespace
