// A device at the far end of a serial line that sends a long pseudo-random
// stream into one of the simulated PC's controllers at the line rate and
// honours flow control as a real peer does: late.
//
// With xon_xoff the peer stops sending when it hears XOFF (0x13) from the
// controller and goes on when it hears XON (0x11); its stream then holds no
// byte 0x11 or 0x13.  With rts_cts it sends only while the controller's RTS
// output (the peer's CTS input) is on.  Each byte's start is the peer's
// decision point; a control byte or a line change takes effect only from
// lag_min_chars to lag_max_chars character times after it reached the peer
// (the peer's receive FIFO and its software), so a few bytes still go out
// after the controller asked for a stop.  Control bytes take effect in the
// order they came.
//
// Everything else the controller sends is kept as data.  The peer counts
// what it heard and how the control bytes followed each other.
//
// A peer with a clock of its own sends at `speed` bit/s, 8N1 (a controller
// set to another speed receives junk); with wait_for_dtr it starts only
// once the controller has raised DTR (a program opened the port).  After
// the stream it may go on with filler bytes until the controller has sent
// `pad_until` (at most pad_limit of them), so that a receiver which lost
// bytes still gets its count and ends, with the wrong data.
//
// Create the peer after sim::power_on (which clears the controller's line
// hooks) and keep it alive while the machine runs; a peer that is gone
// leaves behind only scheduled actions that do nothing.
//
//     sim::FlowPeerOptions options;
//     options.xon_xoff = true;
//     sim::FlowPeer peer(sim::machine(), 1, options);
//     peer.start();
//     sim::machine().run_for(100'000'000);  // the stream flows into COM1
#pragma once
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/peer_sending.h"

namespace sim {

class Machine;
class Uart;
struct LineByte;

struct FlowPeerOptions {
    bool xon_xoff = false;
    bool rts_cts = false;
    uint64_t seed = 1;          // the stream's bytes, and the peer's lags
    uint64_t total = 1u << 20;  // bytes in the stream
    // Not empty: the stream is these bytes (total is then their count),
    // whatever they hold, instead of seeded ones.
    std::string bytes;
    unsigned lag_min_chars = 1;
    unsigned lag_max_chars = 3;
    uint32_t speed = 0;  // bit/s; 0: whatever the controller is set to
    bool wait_for_dtr = false;
    uint8_t pad = 0x55;
    std::string pad_until;  // empty: no filler
    uint64_t pad_limit = 4096;
};

class FlowPeer {
public:
    FlowPeer(Machine& machine, int com, const FlowPeerOptions& options);
    ~FlowPeer();
    FlowPeer(const FlowPeer&) = delete;
    FlowPeer& operator=(const FlowPeer&) = delete;

    // Starts the stream now (with wait_for_dtr: once DTR is up, which may
    // be now).
    void start();

    // The bytes of the stream put on the line so far, in order (landed or
    // on the way), and the filler bytes after them.
    const std::vector<uint8_t>& stream() const { return sender_.stream(); }
    bool finished() const { return sender_.finished(); }
    uint64_t padded() const { return sender_.padded(); }
    // The peer's present decision: it starts no byte while held.
    bool held() const { return sender_.held(); }
    // Times the peer stopped because of a hold, and bytes it started
    // between the controller's request and noticing it.
    uint64_t holds() const { return sender_.holds(); }
    uint64_t late_bytes() const { return sender_.late_bytes(); }

    // What the peer heard from the controller.
    uint64_t xoffs() const { return xoffs_; }
    uint64_t xons() const { return xons_; }
    uint64_t rts_drops() const { return rts_drops_; }
    uint64_t rts_raises() const { return rts_raises_; }
    // Control bytes out of order: an XOFF after an XOFF, or an XON with no
    // XOFF before it.
    uint64_t control_errors() const { return control_errors_; }
    // Bytes other than XON and XOFF (all bytes without xon_xoff).
    const std::vector<uint8_t>& data_heard() const { return data_heard_; }

private:
    void heard(const LineByte& byte);
    void line_changed(bool dtr, bool rts);
    bool padding_wanted() const;

    Uart& uart_;
    FlowPeerOptions options_;
    std::shared_ptr<bool> alive_;
    peer::LateSender sender_;

    bool rts_ = true;
    bool last_was_xoff_ = false;
    uint64_t xoffs_ = 0;
    uint64_t xons_ = 0;
    uint64_t rts_drops_ = 0;
    uint64_t rts_raises_ = 0;
    uint64_t control_errors_ = 0;
    std::vector<uint8_t> data_heard_;
};

}  // namespace sim
