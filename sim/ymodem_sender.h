// A YMODEM and YMODEM-G batch sender on the far end of a serial line of
// the simulated PC (COM1 unless told otherwise).  It answers the
// receiver's bytes (C, G, ACK, NAK, CAN) as a sender does and lets its
// user damage, drop, repeat and delay each frame before it goes out.
#pragma once
#include <stdint.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sim/ymodem_peer.h"

namespace sim {
class Uart;
}

namespace ymodem_peer {

struct SentFile {
    std::string name;
    std::vector<uint8_t> data;
    bool sized = true;  // block 0 gives the size
};

// Asked with G, the sender streams a file's data blocks and its EOT back to
// back (YMODEM-G) and, as lrzsz's sb does, streams on after a CAN CAN.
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
    // Responses (counted the same way) that never reach the sender.  With
    // `resend_after_ns`, a frame that no response follows within that time
    // after its last byte goes again (as lrzsz's sb after its timeout).
    std::vector<uint64_t> unheard_responses;
    uint64_t resend_after_ns = 0;

    // The files go out in order on COM `com` (1-4) of sim::machine().
    explicit Sender(std::vector<SentFile> files, int com = 1);
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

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
    // The files whose last EOT the receiver ACKed: those a sender counts as
    // delivered.
    std::vector<std::string> delivered;

    // When the last byte sent landed in the receiver (0: none sent).
    uint64_t last_landing_ns() const { return last_landing_; }

    void cancel_now();

private:
    enum class Phase { Start, Header, DataStart, Data, Eot, End, Done };

    void heard(uint8_t byte);
    static std::string block(uint8_t number, const std::string& data, size_t size);
    void send_header();
    void send_data();
    void stream();
    void send_frame(std::string bytes);
    void queue(const std::string& bytes);
    void put(const std::string& bytes, size_t hold_at, uint64_t hold_ns);
    void pump();
    sim::Uart& uart();

    struct Out {
        uint8_t byte;
        uint64_t pause_ns;  // silence before it
    };
    std::deque<Out> out_;
    bool pumping_ = false;
    bool held_ = false;
    bool streaming_ = false;

    std::vector<SentFile> files_;
    int com_;
    Phase phase_ = Phase::Start;
    size_t file_ = 0;
    size_t offset_ = 0;
    size_t length_ = 0;
    unsigned block_ = 0;
    unsigned cans_ = 0;
    uint64_t responses_ = 0;
    uint64_t last_landing_ = 0;
};

}  // namespace ymodem_peer
