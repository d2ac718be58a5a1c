// The YMODEM sender of ymodem_sender.h.
#include "sim/ymodem_sender.h"

#include <algorithm>

#include "sim/machine.h"

namespace ymodem_peer {

namespace {
// Plays the sending side as a state machine driven by the receiver's bytes: the port's transmit
// callback hands each one to heard(), which picks the next step from phase_. The send functions
// set phase_ and build a frame; send_frame() numbers it, lets the user's hook change it and
// schedules its bytes in simulated time. They reach the port whole through queue(), or one by one
// through put() and pump(). offset_, length_ and block_ describe the block in flight and move on
// at its ACK, so a resend rebuilds the same block; stream() advances them without waiting.
sim::Machine& m() { return sim::machine(); }
}  // namespace

Sender::Sender(std::vector<SentFile> files, int com) : files_(std::move(files)), com_(com) {
    // The port has one callback, so a second Sender on the same COM port would take over from the
    // first.
    uart().on_transmit = [this](const sim::LineByte& b) { heard(b.byte); };
}

Sender::~Sender() { uart().on_transmit = nullptr; }

sim::Uart& Sender::uart() { return m().uart(com_); }

void Sender::cancel_now() {
    // From here heard() acts on nothing but CANs. The two CANs bypass send_frame(), so they get no
    // frame number, damage or turnaround delay.
    gone = true;
    queue(std::string("\x18\x18", 2));
}

void Sender::heard(uint8_t byte) {
    heard_bytes.push_back(static_cast<char>(byte));
    if (byte == CAN) {
        // The two CANs must be adjacent: any other byte sets the count back to 0. CANs are not
        // counted as responses.
        if (++cans_ >= 2) {
            if (!cancelled) cancel_heard_ns = m().now();
            cancelled = true;
            phase_ = Phase::Done;
        }
        return;
    }
    cans_ = 0;
    if (gone || phase_ == Phase::Done) return;
    const uint64_t response = responses_++;
    if (std::count(unheard_responses.begin(), unheard_responses.end(), response)) return;
    if (byte == NAK) {
        ++naks;
        // The signed cast matters: a NAK heard while our bytes are still landing gives a negative
        // gap.
        nak_gaps_ns.push_back(static_cast<int64_t>(m().now() - last_landing_));
    }
    bool ok = byte == ACK;
    for (uint64_t lost : lost_responses) {
        if (lost == response) ok = false;
    }
    // An ACK gets here only when lost_responses lists it: it then counts as garbled and the frame
    // is repeated.
    const bool again = !ok && (byte == NAK || byte == 'C' || byte == 'G' || byte == ACK);
    switch (phase_) {
        case Phase::Start:
            // Reached once per file and once more after the last, when send_header() sends the
            // empty block 0. The mode is taken afresh from each request.
            if (byte == 'C' || byte == 'G') {
                streaming_ = byte == 'G';
                send_header();
            }
            break;
        case Phase::Header:
            if (ok) {
                // The ACK of block 0 alone starts no data; the receiver must ask a second time.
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
                delivered.push_back(files_[file_].name);
                ++file_;
                // The next file's block 0 waits for a new request.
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

std::string Sender::block(uint8_t number, const std::string& data, size_t size) {
    std::string payload = data;
    // Padding is part of the payload and so of the CRC. A 76-byte tail gets 52 bytes of 0x1A, and
    // the whole block is 128 + 5 = 133 bytes.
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

void Sender::send_header() {
    std::string data;
    if (file_ < files_.size()) {
        const SentFile& f = files_[file_];
        data = f.name + '\0';
        if (f.sized) data += std::to_string(f.data.size()) + " 14712345670 100644";
        phase_ = Phase::Header;
    } else {
        phase_ = Phase::End;
    }
    // With no file left this gives 128 zero bytes, the empty name that ends the batch. A longer
    // name and size text would be cut here.
    data.resize(128, '\0');
    send_frame(block(0, data, 128));
}

// The next data block from offset_, or EOT when the file is done:
// 1024-byte blocks, and a 128-byte one for a tail of 128 or fewer.
void Sender::send_data() {
    const std::vector<uint8_t>& data = files_[file_].data;
    // An empty file goes straight from its header to EOT.
    if (offset_ >= data.size()) {
        phase_ = Phase::Eot;
        send_frame(std::string(1, static_cast<char>(EOT)));
        return;
    }
    phase_ = Phase::Data;
    const size_t left = data.size() - offset_;
    // With 1100 bytes, the first block carries 1024 and the remaining 76 go in a 128-byte block; a
    // tail of 200 would still take a 1024-byte one.
    const size_t size = left <= 128 ? 128 : 1024;
    length_ = std::min(left, size);
    // The number wraps at 8 bits: block 256 goes out as 0.
    send_frame(block(static_cast<uint8_t>(block_),
                     std::string(data.begin() + static_cast<std::ptrdiff_t>(offset_),
                                 data.begin() + static_cast<std::ptrdiff_t>(offset_ + length_)),
                     size));
}

// YMODEM-G: every data block and the EOT, without waiting.
void Sender::stream() {
    streamed = true;
    for (;;) {
        send_data();
        // send_data() sets Eot once the data is used up; gone is set when the hook cuts the line.
        if (phase_ == Phase::Eot || gone) return;
        offset_ += length_;
        ++block_;
    }
}

void Sender::send_frame(std::string bytes) {
    Frame frame;
    // A frame the hook drops still uses up a number, and repeats get new ones.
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
            // hold_at must not exceed the frame's length, or substr() throws.
            m().at(start, [this, b = frame.bytes.substr(0, frame.hold_at)] { queue(b); });
            m().at(start + frame.hold_ns,
                   [this, b = frame.bytes.substr(frame.hold_at)] { queue(b); });
        }
    }
    if (frame.after) frame.after();
    if (resend_after_ns != 0 && frame.send && !streaming_) {
        const uint64_t heard_then = responses_;
        const uint64_t frames_then = frames;
        // Estimates when the last byte lands, so the timeout does not run during the frame itself:
        // a 133-byte block adds 133 character times.
        const uint64_t end = m().now() + MS / 2 + frame.delay_ns + frame.hold_ns +
                             frame.bytes.size() * uart().character_time_ns();
        m().at(end + resend_after_ns, [this, heard_then, frames_then] {
            if (responses_ != heard_then || frames != frames_then || gone) return;
            switch (phase_) {
                case Phase::Header:
                case Phase::End: send_header(); break;
                case Phase::Data: send_data(); break;
                case Phase::Eot: send_frame(std::string(1, static_cast<char>(EOT))); break;
                default: break;
            }
        });
    }
}

void Sender::queue(const std::string& bytes) {
    if (honour_rts) {
        put(bytes, 0, 0);
        return;
    }
    uart().send(bytes);
    // The port's receive side falls idle when the last queued byte has landed.
    last_landing_ = uart().receive_idle_at();
}

// honour_rts: the bytes join the line's queue, with a pause of `hold_ns`
// before the one at `hold_at`.
void Sender::put(const std::string& bytes, size_t hold_at, uint64_t hold_ns) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        out_.push_back({static_cast<uint8_t>(bytes[i]), i == hold_at ? hold_ns : 0});
    }
    // If a pump() is already scheduled it will reach these bytes; a second chain would break the
    // one-byte-at-a-time pacing.
    if (!pumping_) pump();
}

// Starts the next byte when the line is free and RTS is on.
void Sender::pump() {
    pumping_ = false;
    if (out_.empty()) return;
    uint64_t wait = out_.front().pause_ns;
    // The pause is cleared as it starts, so the next call finds 0 and goes on to check RTS and
    // send the byte.
    out_.front().pause_ns = 0;
    if (wait == 0 && !uart().rts_out()) {
        // held_ lasts until a byte goes out, so RTS staying off over five polls, one character
        // time apart, counts as one hold.
        if (!held_) ++rts_holds;
        held_ = true;
        wait = uart().character_time_ns();
    }
    if (wait == 0) {
        held_ = false;
        uart().send(out_.front().byte);
        out_.pop_front();
        last_landing_ = uart().receive_idle_at();
        // Waiting until this byte has landed lets RTS be looked at again before the next one
        // starts.
        wait = last_landing_ - m().now();
    }
    pumping_ = true;
    m().at(m().now() + wait, [this] { pump(); });
}

}  // namespace ymodem_peer
