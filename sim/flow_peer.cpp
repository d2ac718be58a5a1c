#include "sim/flow_peer.h"

#include <algorithm>

#include "sim/machine.h"
#include "sim/uart_model.h"

namespace sim {

namespace {
constexpr uint8_t XON_BYTE = 0x11;
constexpr uint8_t XOFF_BYTE = 0x13;
}  // namespace

FlowPeer::FlowPeer(Machine& machine, int com, const FlowPeerOptions& options)
    : machine_(machine),
      uart_(machine.uart(com)),
      options_(options),
      random_(options.seed),
      alive_(std::make_shared<bool>(true)) {
    rts_ = uart_.rts_out();
    held_by_cts_ = options_.rts_cts && !rts_;
    uart_.on_transmit = [this](const LineByte& byte) { heard(byte); };
    uart_.on_control = [this](bool /*dtr*/, bool rts) { line_changed(rts); };
}

FlowPeer::~FlowPeer() {
    *alive_ = false;
    uart_.on_transmit = nullptr;
    uart_.on_control = nullptr;
}

void FlowPeer::start() {
    if (!deciding_ && !waiting_) decide();
}

uint64_t FlowPeer::lag_ns() {
    const uint64_t character = uart_.character_time_ns();
    const unsigned extra = options_.lag_max_chars > options_.lag_min_chars
                               ? options_.lag_max_chars - options_.lag_min_chars
                               : 0;
    const uint64_t spread = character * extra;
    return character * options_.lag_min_chars + random_() % (spread + 1);
}

void FlowPeer::heard(const LineByte& byte) {
    if (options_.xon_xoff && (byte.byte == XOFF_BYTE || byte.byte == XON_BYTE)) {
        const bool xoff = byte.byte == XOFF_BYTE;
        if (xoff) {
            ++xoffs_;
        } else {
            ++xons_;
        }
        if (xoff == last_was_xoff_) ++control_errors_;
        last_was_xoff_ = xoff;
        notice(true, xoff);
        return;
    }
    data_heard_.push_back(byte.byte);
}

void FlowPeer::line_changed(bool rts) {
    if (rts == rts_) return;  // a DTR change
    rts_ = rts;
    if (rts) {
        ++rts_raises_;
    } else {
        ++rts_drops_;
    }
    if (options_.rts_cts) notice(false, !rts);
}

void FlowPeer::notice(bool by_xoff, bool hold) {
    const uint64_t at = std::max(machine_.now() + lag_ns(), last_notice_ns_);
    last_notice_ns_ = at;
    if (hold) ++pending_holds_;
    std::shared_ptr<bool> alive = alive_;
    machine_.at(at, [this, alive, by_xoff, hold] {
        if (!*alive) return;
        if (hold) --pending_holds_;
        const bool was_held = held();
        (by_xoff ? held_by_xoff_ : held_by_cts_) = hold;
        if (!was_held && held()) ++holds_;
        if (waiting_ && !held()) {
            waiting_ = false;
            decide();
        }
    });
}

void FlowPeer::decide() {
    deciding_ = false;
    if (finished()) return;
    if (held()) {
        waiting_ = true;
        return;
    }
    uint8_t byte;
    do {
        byte = static_cast<uint8_t>(random_());
    } while (options_.xon_xoff && (byte == XON_BYTE || byte == XOFF_BYTE));
    if (pending_holds_ > 0) ++late_bytes_;
    uart_.send_at(machine_.now(), byte);
    stream_.push_back(byte);
    // The next decision falls when this byte has left the peer.
    deciding_ = true;
    std::shared_ptr<bool> alive = alive_;
    machine_.at(uart_.receive_idle_at(), [this, alive] {
        if (*alive) decide();
    });
}

}  // namespace sim
