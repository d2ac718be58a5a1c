#include "sim/flow_peer.h"

#include <algorithm>

#include "sim/machine.h"
#include "sim/uart_model.h"

namespace sim {

using peer::XOFF_BYTE;
using peer::XON_BYTE;

FlowPeer::FlowPeer(Machine& machine, int com, const FlowPeerOptions& options)
    : machine_(machine),
      uart_(machine.uart(com)),
      options_(options),
      random_(options.seed),
      lag_(options.seed, options.lag_min_chars, options.lag_max_chars),
      alive_(std::make_shared<bool>(true)) {
    if (!options_.bytes.empty()) options_.total = options_.bytes.size();
    rts_ = uart_.rts_out();
    dtr_ = uart_.dtr_out();
    held_by_cts_ = options_.rts_cts && !rts_;
    uart_.on_transmit = [this](const LineByte& byte) { heard(byte); };
    uart_.on_control = [this](bool dtr, bool rts) { line_changed(dtr, rts); };
}

FlowPeer::~FlowPeer() {
    *alive_ = false;
    uart_.on_transmit = nullptr;
    uart_.on_control = nullptr;
}

void FlowPeer::start() {
    started_ = true;
    if (options_.wait_for_dtr && !dtr_) return;
    if (!deciding_ && !waiting_) decide();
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

void FlowPeer::line_changed(bool dtr, bool rts) {
    if (dtr != dtr_) {
        dtr_ = dtr;
        if (dtr && started_ && options_.wait_for_dtr && stream_.empty() && !deciding_) decide();
    }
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
    const uint64_t at = lag_.notice_at(machine_.now(), peer::character_ns(uart_, options_.speed));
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

bool FlowPeer::padding_wanted() const {
    const std::string& until = options_.pad_until;
    if (until.empty() || padded_ >= options_.pad_limit) return false;
    const std::vector<uint8_t>& heard = data_heard_;
    return heard.size() < until.size() ||
           !std::equal(until.begin(), until.end(),
                       heard.end() - static_cast<ptrdiff_t>(until.size()),
                       [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

void FlowPeer::decide() {
    deciding_ = false;
    if (finished() && !padding_wanted()) return;
    if (held()) {
        waiting_ = true;
        return;
    }
    uint8_t byte = options_.pad;
    if (!finished()) {
        byte = options_.bytes.empty() ? peer::stream_byte(random_, options_.xon_xoff)
                                      : static_cast<uint8_t>(options_.bytes[stream_.size()]);
        stream_.push_back(byte);
    } else {
        ++padded_;
    }
    if (pending_holds_ > 0) ++late_bytes_;
    // The next decision falls when this byte has left the peer.
    peer::send_then(machine_, uart_, options_.speed, byte, alive_, [this] { decide(); });
    deciding_ = true;
}

}  // namespace sim
