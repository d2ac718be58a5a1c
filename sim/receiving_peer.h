// A device at the far end of a serial line that takes what one of the
// simulated PC's controllers sends and exercises its flow control: it holds
// the sender off at seeded random points (CTS off, or XOFF and later XON,
// or both) for a given span, and checks that the sender obeys: after a hold
// begins, at most two bytes may still start on the line (the one in THR,
// and one whose CTS or XOFF test came just before the hold), beyond the
// byte already in the shift register; with the controller's FIFO on, at
// most the 16 it holds.  A hold by CTS begins when CTS drops;
// one by XOFF when the XOFF has reached the controller.
//
// It can behave as a program on the serial port layer does: a ring of
// 2048 bytes that it reads at once while not busy, the sender held while
// more than 1536 wait and released below 512 (XOFF/XON or CTS, as its
// handshake says), with one busy span in which it reads nothing but goes on
// sending, as a program in the middle of a long transmit_text does.
// Its own stream starts once the controller has raised DTR (a program
// opened the port).
//
// At the same time it can send a seeded stream of its own (full duplex),
// honouring the controller's flow control as a real peer does, late: an
// XOFF heard or RTS dropped takes effect lag_min_chars to lag_max_chars
// character times later.  The control bytes it sends (XOFF, XON) go out
// after the byte already on its way, before the next byte of its stream.
//
// Create the device after sim::power_on and keep it alive while the
// machine runs (a device that is gone leaves only scheduled actions that do
// nothing).
//
//     sim::ReceivingPeerOptions options;
//     options.rts_cts = true;
//     options.hold_cts = true;
//     options.hold_every = 4000;       // bytes between holds, on average
//     options.hold_ns = 20'000'000;
//     sim::ReceivingPeer peer(sim::machine(), 1, options);
//     ... run the sender ...
//     peer.report().beyond_rules   // 0 for a sender that obeys
#pragma once
#include <stdint.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/peer_sending.h"

namespace sim {

class Machine;
class Uart;
struct LineByte;

struct ReceivingPeerOptions {
    // bit/s of the device's own clock, both directions; 0: whatever the
    // controller is set to.
    uint32_t speed = 0;
    // The handshakes on the line, both ways: what the device honours of
    // the controller and what it uses itself.  With xon_xoff the bytes
    // 0x11 and 0x13 from the controller are flow control, not data.
    bool xon_xoff = false;
    bool rts_cts = false;

    // Random holds: after a seeded number of bytes received (evenly from
    // half to one and a half times hold_every), a hold of hold_ns by CTS,
    // by XOFF, or by both.  hold_every 0: none.
    bool hold_cts = false;
    bool hold_xoff = false;
    uint64_t hold_every = 0;
    uint64_t hold_ns = 0;
    uint64_t hold_seed = 1;

    // As a program on the layer: the ring, and one busy span from busy_at_ns
    // (virtual time) for busy_ns in which it reads nothing.
    bool ring = false;
    uint64_t busy_at_ns = 0;
    uint64_t busy_ns = 0;
    // The ring's XON waits while the controller's XOFF holds the device, as
    // an older version of the layer sent it (through its own flow-control
    // waits): with a sender that does the same, each waits for the other.
    bool xon_behind_own_pause = false;

    // Its own stream: send_total seeded bytes (0x11 and 0x13 left out with
    // xon_xoff), from start() on.
    uint64_t send_total = 0;
    uint64_t send_seed = 1;
    unsigned lag_min_chars = 1;
    unsigned lag_max_chars = 3;
};

// What the device saw.
struct ReceivingPeerReport {
    uint64_t received = 0;  // data bytes
    uint32_t crc32 = 0;     // of them (sim/crc32.h)
    uint64_t holds = 0;     // holds begun (random and by the ring)
    // Bytes that started on the line after a hold began, beyond the two the
    // rules allow, summed over all holds.
    uint64_t beyond_rules = 0;
    // The most bytes one hold saw start.
    uint64_t most_in_a_hold = 0;
    uint64_t first_ns = 0;  // the first data byte's start
    uint64_t last_ns = 0;   // the last data byte's end
    uint64_t sent = 0;      // bytes of its own stream put on the line
    uint64_t xoffs_heard = 0;
    uint64_t xons_heard = 0;
};

class ReceivingPeer {
public:
    ReceivingPeer(Machine& machine, int com, const ReceivingPeerOptions& options);
    ~ReceivingPeer();
    ReceivingPeer(const ReceivingPeer&) = delete;
    ReceivingPeer& operator=(const ReceivingPeer&) = delete;

    // Starts the device's own stream (if any) now.
    void start();

    ReceivingPeerReport report() const;
    // The data bytes received, in order, and the device's own stream.
    const std::vector<uint8_t>& data() const { return data_; }
    const std::vector<uint8_t>& stream() const { return sender_.stream(); }
    bool finished_sending() const { return sender_.finished(); }
    // The device holds the sender now (randomly or by its ring).
    bool holding() const { return holding_cts_ + holding_xoff_ > 0; }
    // Bytes waiting in its ring (ring mode).
    uint64_t ring_count() const { return ring_count_; }

    // The stream a seed gives, as the device sends it.
    static std::vector<uint8_t> seeded_stream(uint64_t seed, uint64_t count, bool xon_xoff);

private:
    struct HoldSpan {
        uint64_t begin_ns;
        uint64_t end_ns;   // UINT64_MAX while it lasts
        uint64_t allowed;  // bytes that may still start: the rule when it began
        uint64_t started = 0;
    };

    void heard(const LineByte& byte);
    void line_changed(bool dtr, bool rts);
    // How the device holds the sender for one reason: CTS off, XOFF sent,
    // or both.
    struct Ways {
        bool cts;
        bool xoff;
        bool any() const { return cts || xoff; }
    };
    // A hold for one reason begins or ends.
    void hold(Ways ways);
    void release(Ways ways);
    void send_control(uint8_t byte);
    void ring_read();
    bool busy() const;
    uint64_t character_ns() const;

    Machine& machine_;
    Uart& uart_;
    ReceivingPeerOptions options_;
    std::shared_ptr<bool> alive_;
    std::mt19937_64 hold_random_;
    Ways ring_ways_;           // the ring's holds: as its handshake says
    Ways random_ways_;         // the random holds: as hold_cts and hold_xoff say
    peer::LateSender sender_;  // the device's own stream

    std::vector<uint8_t> data_;
    uint64_t first_ns_ = 0;
    uint64_t last_ns_ = 0;
    uint64_t next_hold_after_ = 0;  // data bytes, 0: none
    int holding_cts_ = 0;           // reasons CTS is held off
    int holding_xoff_ = 0;          // reasons XOFF is in force
    std::vector<HoldSpan> holds_;
    uint64_t ring_count_ = 0;
    bool ring_held_ = false;
    bool xon_pending_ = false;  // an XON waiting for the controller's XON
    uint64_t xoffs_heard_ = 0;
    uint64_t xons_heard_ = 0;

    bool rts_ = true;
};

}  // namespace sim
