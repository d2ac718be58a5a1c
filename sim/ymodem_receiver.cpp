// The YMODEM receiver of ymodem_receiver.h.
#include "sim/ymodem_receiver.h"

#include "sim/machine.h"

namespace ymodem_peer {

namespace {
sim::Machine& m() { return sim::machine(); }
}  // namespace

// Hooks the UART's transmit callback, so it must be built after Uart::reset, which drops that
// callback.
Receiver::Receiver(char request, unsigned requests, int com)
    : request_(request), requests_left_(requests), com_(com) {
    uart().on_transmit = [this](const sim::LineByte& b) { heard(b); };
    ask_at(m().now() + 100 * MS);
}

Receiver::~Receiver() { uart().on_transmit = nullptr; }

sim::Uart& Receiver::uart() { return m().uart(com_); }

// Each request schedules the next 3 s later until a header has come, the receiver is silent or
// none are left: 3 requests go at 0.1, 3.1 and 6.1 s after construction.
void Receiver::ask_at(uint64_t when) {
    m().at(when, [this] {
        if (header_seen_ || silent || requests_left_ == 0) return;
        --requests_left_;
        reply(std::string(1, request_));
        ask_at(m().now() + 3000 * MS);
    });
}

void Receiver::reply(const std::string& answer) {
    if (answer.empty()) return;
    std::string bytes = answer;
    // If this hook empties the bytes, nothing is sent, yet the NAK wait below is armed all the
    // same, as after a lost answer.
    if (damage_answer) damage_answer(bytes);
    if (nak_after_ns != 0 && header_seen_ && !streaming_) {
        const size_t now_frames = frames.size();
        m().at(m().now() + nak_after_ns, [this, now_frames] { nak_if_silent(now_frames); });
    }
    if (bytes.empty()) return;
    m().at(m().now() + MS / 2, [this, bytes] {
        uart().send(bytes);
        last_answer_ns = uart().receive_idle_at();
    });
}

// No frame has come since the answer that armed this wait: NAK.
void Receiver::nak_if_silent(size_t frames_then) {
    if (frames.size() != frames_then || silent || finished || !header_seen_) return;
    // Goes through reply, which arms the next wait, so the NAK repeats until a frame arrives.
    reply("\x15");
}

void Receiver::heard(const sim::LineByte& b) {
    const size_t count = heard_bytes.size();
    heard_bytes.push_back(static_cast<char>(b.byte));
    if (on_byte) on_byte(count);
    // Inside a block even 0x18 or 0x04 is content. The 5 extra bytes are the start byte, the
    // number, its complement and two of CRC, so a block ends at 133 or 1029 bytes.
    if (collecting_) {
        block_.push_back(b.byte);
        if (block_.size() == length_ + 5) block_done(b.time_ns);
        return;
    }
    if (b.byte == CAN) {
        if (++cans_ >= 2) cancelled = true;
        return;
    }
    cans_ = 0;
    if (b.byte == SOH || b.byte == STX) {
        collecting_ = true;
        length_ = b.byte == SOH ? 128 : 1024;
        block_.assign(1, b.byte);
        first_ns_ = b.time_ns;
    } else if (b.byte == EOT) {
        Frame f{EOT};
        f.first_ns = f.last_ns = b.time_ns;
        frames.push_back(f);
        eot();
    } else {
        errors += "stray byte; ";
    }
}

// Must run after the frame is pushed, as the index is frames.size() - 1. Silence lasts: Cancel
// sends two CANs and then yields Silent, as later frames do.
Receiver::Answer Receiver::decide() {
    const Answer a = answer_to ? answer_to(frames.size() - 1) : Answer::Normal;
    if (a == Answer::Silent) silent = true;
    if (a == Answer::Cancel) {
        silent = true;
        reply("\x18\x18");
    }
    return silent ? Answer::Silent : a;
}

void Receiver::block_done(uint64_t last_ns) {
    collecting_ = false;
    Frame f{block_[0]};
    f.number = block_[1];
    f.length = length_;
    f.first_ns = first_ns_;
    f.last_ns = last_ns;
    const std::vector<uint8_t> data(block_.begin() + 3, block_.begin() + 3 + length_);
    const uint16_t crc = static_cast<uint16_t>(block_[3 + length_] << 8 | block_[4 + length_]);
    // Number and complement must add up to 0xFF, as 0x01 and 0xFE do.
    f.good = static_cast<uint8_t>(block_[1] + block_[2]) == 0xFF && crc == crc16(data);
    frames.push_back(f);
    if (!f.good) errors += "bad block; ";
    const Answer a = decide();
    if (a == Answer::Silent || a == Answer::Cancel) return;
    if (a == Answer::Nak || !f.good) {
        reply("\x15");
        return;
    }
    if (f.number == 0 && !data_started_) {
        header(data);
        return;
    }
    // Numbers wrap at 256: when next_ is 256, block 0 is expected and 255 is a repeat. So number 0
    // means a header only until data has started.
    const uint8_t expected = static_cast<uint8_t>(next_);
    if (f.number == expected) {
        std::vector<uint8_t>& file = files[names.back()];
        file.insert(file.end(), data.begin(), data.end());
        block_lengths[names.back()].push_back(length_);
        ++next_;
        data_started_ = true;
        if (!streaming_) reply("\x06");
    } else if (f.number == static_cast<uint8_t>(expected - 1)) {
        reply("\x06");  // a repeat: our ACK was lost
    } else {
        errors += "block out of sequence; ";
        reply("\x18\x18");
        silent = true;
    }
}

void Receiver::header(const std::vector<uint8_t>& data) {
    const std::string name(reinterpret_cast<const char*>(data.data()));
    if (name.empty()) {
        finished = true;
        reply("\x06");
        silent = true;
        return;
    }
    if (!header_seen_) {
        names.push_back(name);
        // Creates the entry now, so a file without data blocks is listed too.
        files[name];
        block_lengths[name];
        // The size is decimal text after the name's NUL; for a.txt it starts at byte 6.
        const char* size = reinterpret_cast<const char*>(data.data()) + name.size() + 1;
        sizes_[name] = std::stoul(size);
    }
    const bool again = header_seen_;
    header_seen_ = true;
    streaming_ = request_ == 'G';
    reply(again && ack_repeated_header_only ? std::string("\x06") : std::string("\x06") + request_);
}

void Receiver::eot() {
    if (decide() != Answer::Normal) {
        if (!silent) reply("\x15");
        return;
    }
    // The first EOT is refused; a second one ends the file.
    if (!eot_naked_) {
        eot_naked_ = true;
        reply("\x15");
        return;
    }
    std::vector<uint8_t>& file = files[names.back()];
    if (file.size() < sizes_[names.back()]) errors += "file shorter than its size; ";
    // Cuts the last block's padding: 1000 bytes sent in one 1024-byte block are trimmed back to
    // 1000.
    file.resize(sizes_[names.back()]);
    eot_naked_ = false;
    // With this and data_started_ cleared, the next block 0 is taken as a new file's header.
    header_seen_ = false;
    data_started_ = false;
    next_ = 1;
    reply(std::string("\x06") + request_);
}

}  // namespace ymodem_peer
