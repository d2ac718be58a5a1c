/*
 * Plays the far end of a serial line: takes the bytes a controller sends, holds that controller
 * off by CTS or XOFF, and counts the bytes that still start during each hold. The controller's
 * callbacks drive it: a finished byte enters heard(), which may begin a hold, and a change of DTR
 * or RTS enters line_changed(), which steers the device's own sender. Holds end in release(),
 * called by a scheduled action or through ring_read(). The ring and the random holds share the two
 * holding counters, so a line is let go when its last reason ends.
 */
#include "sim/receiving_peer.h"

#include <algorithm>
#include <limits>

#include "hw/uart8250.h"
#include "sim/crc32.h"
#include "sim/machine.h"
#include "sim/uart_model.h"

namespace sim {

namespace {

using peer::XOFF_BYTE;
using peer::XON_BYTE;
constexpr uint64_t RING_HIGH_WATER = 1536;  // as the layer's ring
constexpr uint64_t ALLOWED_AFTER_HOLD = 2;  // the byte in THR, one past its test
constexpr uint64_t ALLOWED_AFTER_HOLD_FIFO = uart::FIFO_DEPTH;      // what the FIFO holds
constexpr uint64_t LASTING = std::numeric_limits<uint64_t>::max();  // a hold not yet over

peer::LateSenderOptions sender_options(const ReceivingPeerOptions& o) {
    return peer::sender_options_of(o, o.send_seed, o.send_total, peer::DtrWait::Every);
}

}  // namespace

ReceivingPeer::ReceivingPeer(Machine& machine, int com, const ReceivingPeerOptions& options)
    : machine_(machine),
      uart_(machine.uart(com)),
      options_(options),
      alive_(std::make_shared<bool>(true)),
      hold_random_(options.hold_seed),
      ring_ways_{options.rts_cts, options.xon_xoff},
      random_ways_{options.hold_cts, options.hold_xoff},
      sender_(machine, uart_, sender_options(options), alive_) {
    // Taken from the controller now, so that line_changed() compares the first change with the
    // real level.
    rts_ = uart_.rts_out();
    // Sends the XON that release() put off, once the controller's XOFF no longer holds the
    // device's own sender.
    sender_.on_noticed = [this] {
        if (xon_pending_ && !sender_.held_by(peer::Hold::Xoff)) {
            xon_pending_ = false;
            send_control(XON_BYTE);
        }
    };
    if (options_.hold_every != 0) {
        // With hold_every 4000 this is 2000 plus 0 to 4000, so the first hold comes after 2000 to
        // 6000 data bytes.
        next_hold_after_ = options_.hold_every / 2 + hold_random_() % (options_.hold_every + 1);
    }
    uart_.on_transmit = [this](const LineByte& byte) { heard(byte); };
    uart_.on_control = [this](bool dtr, bool rts) { line_changed(dtr, rts); };
    if (options_.ring && options_.busy_ns != 0) {
        // The end of the busy span: the ring is read at once.
        std::shared_ptr<bool> alive = alive_;
        // The action can run after the device is gone, so it owns a share of the flag and tests
        // that before it touches any member. At this very time busy() is already false, as the
        // span excludes its end.
        machine_.at(options_.busy_at_ns + options_.busy_ns, [this, alive] {
            if (*alive) ring_read();
        });
    }
}

ReceivingPeer::~ReceivingPeer() {
    *alive_ = false;
    // Both callbacks capture this and must not outlive the device.
    uart_.on_transmit = nullptr;
    uart_.on_control = nullptr;
}

std::vector<uint8_t> ReceivingPeer::seeded_stream(uint64_t seed, uint64_t count, bool xon_xoff) {
    std::mt19937_64 random(seed);
    std::vector<uint8_t> out;
    out.reserve(count);
    while (out.size() < count) out.push_back(peer::stream_byte(random, xon_xoff));
    return out;
}

uint64_t ReceivingPeer::character_ns() const { return peer::character_ns(uart_, options_.speed); }

bool ReceivingPeer::busy() const {
    const uint64_t now = machine_.now();
    return options_.ring && options_.busy_ns != 0 && now >= options_.busy_at_ns &&
           now < options_.busy_at_ns + options_.busy_ns;
}

ReceivingPeerReport ReceivingPeer::report() const {
    ReceivingPeerReport r;
    r.received = data_.size();
    r.crc32 = crc32(data_);
    r.holds = holds_.size();
    for (const HoldSpan& h : holds_) {
        // A hold that saw 5 bytes start with 2 allowed adds 3; one that saw 1 adds nothing, and
        // the test keeps the unsigned difference from wrapping.
        if (h.started > h.allowed) r.beyond_rules += h.started - h.allowed;
        r.most_in_a_hold = std::max(r.most_in_a_hold, h.started);
    }
    r.first_ns = first_ns_;
    r.last_ns = last_ns_;
    r.sent = sender_.stream().size();
    r.xoffs_heard = xoffs_heard_;
    r.xons_heard = xons_heard_;
    return r;
}

void ReceivingPeer::heard(const LineByte& byte) {
    if (options_.xon_xoff && (byte.byte == XON_BYTE || byte.byte == XOFF_BYTE)) {
        const bool xoff = byte.byte == XOFF_BYTE;
        if (xoff) {
            ++xoffs_heard_;
            sender_.stop(peer::Hold::Xoff);
        } else {
            ++xons_heard_;
            sender_.go(peer::Hold::Xoff);
        }
        // Flow control bytes end here: they enter neither the data and its CRC nor the ring, and
        // do not count against a hold.
        return;
    }
    // time_ns is the end of the byte, so its start lies one character time earlier; the minimum
    // stops the subtraction at 0.
    const uint64_t start_ns = byte.time_ns - std::min(byte.time_ns, character_ns());
    if (data_.empty()) first_ns_ = start_ns;
    last_ns_ = byte.time_ns;
    data_.push_back(byte.byte);
    if (!holds_.empty()) {
        HoldSpan& h = holds_.back();
        // A byte already on the line when the hold began has an earlier start and is not counted.
        // The last hold is looked at even after its release, since a byte that started during it
        // may finish later.
        if (start_ns >= h.begin_ns && start_ns < h.end_ns) ++h.started;
    }

    if (options_.ring) {
        ++ring_count_;
        if (!busy()) {
            ring_read();
        } else if (ring_count_ > RING_HIGH_WATER && !ring_held_) {
            // Reached first at byte 1537 of an unread ring; the flag makes the ring one reason to
            // hold, however many more bytes come.
            ring_held_ = true;
            hold(ring_ways_);
        }
    }

    if (next_hold_after_ != 0 && --next_hold_after_ == 0) {
        next_hold_after_ = options_.hold_every / 2 + hold_random_() % (options_.hold_every + 1);
        // A hold_every of 1 can draw 0, which would mean no further random holds.
        if (next_hold_after_ == 0) next_hold_after_ = 1;
        // A random hold is skipped while any hold lasts, also one the ring began for this same
        // byte; the count to the next has been drawn anyway.
        if (!holding() && random_ways_.any()) {
            hold(random_ways_);
            std::shared_ptr<bool> alive = alive_;
            machine_.at(machine_.now() + options_.hold_ns, [this, alive] {
                if (*alive) release(random_ways_);
            });
        }
    }
}

void ReceivingPeer::ring_read() {
    ring_count_ = 0;
    if (ring_held_) {
        ring_held_ = false;
        release(ring_ways_);
    }
}

void ReceivingPeer::hold(Ways ways) {
    const bool was = holding();
    uint64_t begin = machine_.now();
    // Only the first reason drops CTS. If a ring hold joins a random one the count goes from 1 to
    // 2, and the line stays as it is.
    if (ways.cts && holding_cts_++ == 0) uart_.set_cts(false);
    if (ways.xoff && holding_xoff_++ == 0) {
        send_control(XOFF_BYTE);
        // Without CTS the hold begins when the XOFF has reached the
        // controller.
        if (!ways.cts) begin = uart_.receive_idle_at();
    }
    // A second reason joining a running hold opens no new span. The allowance is fixed here, by
    // the FIFO's state at the start of the hold.
    if (!was && holding())
        holds_.push_back(HoldSpan{begin, LASTING,
                                  uart_.fifo_on() ? ALLOWED_AFTER_HOLD_FIFO : ALLOWED_AFTER_HOLD});
}

// Must be called with the same ways as the hold() it ends, or the counters no longer match the
// reasons in force.
void ReceivingPeer::release(Ways ways) {
    const bool was = holding();
    if (ways.cts && --holding_cts_ == 0) uart_.set_cts(true);
    if (ways.xoff && --holding_xoff_ == 0) {
        if (options_.xon_behind_own_pause && sender_.held_by(peer::Hold::Xoff)) {
            xon_pending_ = true;
        } else {
            send_control(XON_BYTE);
        }
    }
    // The span ends now, even if the XON is still waiting or on its way.
    if (was && !holding()) holds_.back().end_ns = machine_.now();
}

void ReceivingPeer::send_control(uint8_t byte) {
    peer::send_now(machine_, uart_, options_.speed, byte);
}

void ReceivingPeer::line_changed(bool dtr, bool rts) {
    sender_.dtr_changed(dtr);
    // The callback reports both lines together, so a call for DTR alone stops here and does not
    // act on RTS again.
    if (rts == rts_) return;
    rts_ = rts;
    if (!options_.rts_cts) return;
    if (rts) {
        sender_.go(peer::Hold::Cts);
    } else {
        sender_.stop(peer::Hold::Cts);
    }
}

void ReceivingPeer::start() { sender_.start(); }

}  // namespace sim
