// A YMODEM batch receiver on the far end of a serial line of the simulated
// PC (COM1 unless told otherwise).  It asks with 'C' (or 'G') every three
// seconds until block 0 comes, checks every block (its kind, number,
// complement and CRC), answers as a receiver does (with G no ACK per data
// block; the first EOT of a file NAKed, the second ACKed) and keeps each
// file cut to the size of its block 0.  Its user changes its answer to any
// frame (a block or an EOT, counted from 0 in the batch).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/ymodem_peer.h"

namespace sim {
class Uart;
struct LineByte;
}  // namespace sim

namespace ymodem_peer {

class Receiver {
public:
    enum class Answer { Normal, Nak, Silent, Cancel };
    // The answer to frame `index`; Normal unless the user says otherwise.
    std::function<Answer(size_t index)> answer_to;
    // Called for each byte heard, with how many came before it.
    std::function<void(size_t)> on_byte;
    // Called with each answer before it goes (a request, ACK, NAK, CAN
    // CAN, or an ACK and a request): may change its bytes, or empty them
    // (the answer is lost on the line).
    std::function<void(std::string& bytes)> damage_answer;
    // As lrzsz's rb: a block 0 that comes again is ACKed without a new
    // request, and a wait for a data block that stays silent for
    // `nak_after_ns` is answered with NAK (0: never).
    bool ack_repeated_header_only = false;
    uint64_t nak_after_ns = 0;

    struct Frame {
        uint8_t kind;  // SOH, STX or EOT
        uint8_t number = 0;
        size_t length = 0;  // data bytes
        uint64_t first_ns = 0;
        uint64_t last_ns = 0;
        bool good = true;
    };

    // Asks `requests` times at most, on COM `com` (1-4) of sim::machine().
    explicit Receiver(char request = 'C', unsigned requests = 20, int com = 1);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    std::vector<Frame> frames;
    std::vector<std::string> names;  // in the order their block 0 came
    std::map<std::string, std::vector<uint8_t>> files;
    std::map<std::string, std::vector<size_t>> block_lengths;  // per file
    std::string heard_bytes;
    bool finished = false;        // the empty block 0 came
    bool cancelled = false;       // CAN CAN heard
    bool silent = false;          // answers nothing any more
    std::string errors;           // what a real receiver would reject
    uint64_t last_answer_ns = 0;  // when our last answer landed in the sender's port

    void send_now(const std::string& bytes) { reply(bytes); }

private:
    sim::Uart& uart();
    void ask_at(uint64_t when);
    void reply(const std::string& answer);
    void heard(const sim::LineByte& b);
    Answer decide();
    void block_done(uint64_t last_ns);
    void header(const std::vector<uint8_t>& data);
    void eot();
    void nak_if_silent(size_t frames_then);

    char request_;
    unsigned requests_left_;
    int com_;
    bool collecting_ = false;
    size_t length_ = 0;
    std::vector<uint8_t> block_;
    uint64_t first_ns_ = 0;
    unsigned cans_ = 0;
    bool header_seen_ = false;
    bool data_started_ = false;
    bool streaming_ = false;
    bool eot_naked_ = false;
    unsigned next_ = 1;
    std::map<std::string, size_t> sizes_;
};

}  // namespace ymodem_peer
