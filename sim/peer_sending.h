// What the two devices that send a seeded stream into a controller share
// (sim/flow_peer.h and sim/receiving_peer.h): the stream's bytes, their
// own clock, how late they notice the controller's flow control, and the
// sender that does all of it (LateSender).
#pragma once
#include <stdint.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace sim {

class Machine;
class Uart;

namespace peer {

constexpr uint8_t XON_BYTE = 0x11;
constexpr uint8_t XOFF_BYTE = 0x13;

// The next byte of a seeded stream; with xon_xoff the bytes 0x11 and 0x13
// are drawn again, so that the stream holds none.
uint8_t stream_byte(std::mt19937_64& random, bool xon_xoff);

// A character's time: on the device's own clock of `speed` bit/s, 8N1;
// speed 0: as the controller `uart` is set.
uint64_t character_ns(const Uart& uart, uint32_t speed);

// Puts `byte` on the line into `uart` now, at the device's own `speed`
// bit/s (0: whatever the controller is set to).
void send_now(Machine& machine, Uart& uart, uint32_t speed, uint8_t byte);
// The same, and then `next` when the byte has left the device (its next
// decision point), unless `*alive` is false by then.
void send_then(Machine& machine, Uart& uart, uint32_t speed, uint8_t byte,
               std::shared_ptr<bool> alive, std::function<void()> next);

// When a device takes in what reached it now (an XOFF or XON, RTS
// dropped or raised): lag_min_chars to lag_max_chars character times later
// (evenly, drawn from a stream of its own that the device's seed gives),
// and never before what it took in earlier, so holds and releases take
// effect in the order they came.
class Lag {
public:
    Lag(uint64_t seed, unsigned min_chars, unsigned max_chars);

    uint64_t notice_at(uint64_t now_ns, uint64_t character_ns);

private:
    std::mt19937_64 random_;
    unsigned min_chars_;
    unsigned max_chars_;
    uint64_t last_ns_ = 0;
};

// What holds a device's sender: an XOFF it heard, or the controller's RTS
// off (the device's CTS).
enum class Hold : uint8_t { Xoff, Cts };

// When a device's sender waits for the controller's DTR: never, before its
// first byte (until a program opened the port), or before every byte.
enum class DtrWait : uint8_t { Never, First, Every };

struct LateSenderOptions {
    uint32_t speed = 0;     // bit/s of the device's clock; 0: the controller's
    bool xon_xoff = false;  // the stream holds no 0x11 or 0x13
    bool rts_cts = false;   // held from the start while the controller's RTS is off
    uint64_t seed = 1;      // the stream's bytes, and the lags
    uint64_t total = 0;     // bytes in the stream
    // Not empty: the stream is these bytes (total is then their count),
    // whatever they hold, instead of seeded ones.
    std::string bytes;
    unsigned lag_min_chars = 1;
    unsigned lag_max_chars = 3;
    DtrWait dtr_wait = DtrWait::Never;
    uint8_t pad = 0x55;  // the filler after the stream
};

// LateSenderOptions from a device's options, which name its speed,
// handshakes and lags as LateSenderOptions does.
template <class DeviceOptions>
LateSenderOptions sender_options_of(const DeviceOptions& o, uint64_t seed, uint64_t total,
                                    DtrWait dtr_wait) {
    LateSenderOptions s;
    s.speed = o.speed;
    s.xon_xoff = o.xon_xoff;
    s.rts_cts = o.rts_cts;
    s.seed = seed;
    s.total = total;
    s.lag_min_chars = o.lag_min_chars;
    s.lag_max_chars = o.lag_max_chars;
    s.dtr_wait = dtr_wait;
    return s;
}

// A device's sender of a seeded stream into the controller `uart`, at the
// line rate and honouring flow control as a real peer does: late.  Each
// byte's start is its decision point; a stop or go that reached the device
// takes effect a Lag later (in the order they came), so a few bytes still
// go out after the controller asked for a stop.  After the stream it sends
// filler bytes while `filler_wanted` says so.
class LateSender {
public:
    // `alive` is the device's: a sender whose device is gone does nothing
    // more.
    LateSender(Machine& machine, Uart& uart, const LateSenderOptions& options,
               std::shared_ptr<bool> alive);

    // Starts the stream now, or once nothing holds it.
    void start();
    // A stop or go by `by` reached the device now; it takes effect later.
    void stop(Hold by) { notice(by, true); }
    void go(Hold by) { notice(by, false); }
    // The controller's DTR as it is now.
    void dtr_changed(bool dtr);

    // After the stream: another filler byte?  (Empty: none.)
    std::function<bool()> filler_wanted;
    // Runs when a stop or go has taken effect, before the sender goes on.
    std::function<void()> on_noticed;

    // The bytes of the stream put on the line so far, in order (landed or
    // on the way).
    const std::vector<uint8_t>& stream() const { return stream_; }
    bool finished() const { return stream_.size() >= options_.total; }
    uint64_t padded() const { return padded_; }
    // Its present decision: it starts no byte while held.
    bool held() const { return held_by_xoff_ || held_by_cts_; }
    bool held_by(Hold by) const { return by == Hold::Xoff ? held_by_xoff_ : held_by_cts_; }
    // Times it stopped because of a hold, and bytes it started between the
    // controller's request and noticing it.
    uint64_t holds() const { return holds_; }
    uint64_t late_bytes() const { return late_bytes_; }

private:
    void notice(Hold by, bool hold);
    void decide();
    bool waits_for_dtr() const;

    Machine& machine_;
    Uart& uart_;
    LateSenderOptions options_;
    std::shared_ptr<bool> alive_;
    std::mt19937_64 random_;  // the stream: the same for a seed, whatever the flow control
    Lag lag_;

    std::vector<uint8_t> stream_;
    bool held_by_xoff_ = false;
    bool held_by_cts_ = false;
    bool dtr_ = false;            // the controller's DTR as last seen
    bool started_ = false;        // start() was called
    bool waiting_ = false;        // held at a decision point, no decision scheduled
    bool deciding_ = false;       // a decision is scheduled
    uint64_t pending_holds_ = 0;  // stops heard and not yet noticed
    uint64_t holds_ = 0;
    uint64_t late_bytes_ = 0;
    uint64_t padded_ = 0;
};

}  // namespace peer
}  // namespace sim
