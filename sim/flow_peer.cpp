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
      lag_random_(options.seed ^ 0x9E3779B97F4A7C15ull),
      alive_(std::make_shared<bool>(true)) {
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

uint64_t FlowPeer::lag_ns() {
    const uint64_t character =
        options_.speed != 0 ? 10 * 1000000000ull / options_.speed : uart_.character_time_ns();
    const unsigned extra = options_.lag_max_chars > options_.lag_min_chars
                               ? options_.lag_max_chars - options_.lag_min_chars
                               : 0;
    const uint64_t spread = character * extra;
    return character * options_.lag_min_chars + lag_random_() % (spread + 1);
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
        do {
            byte = static_cast<uint8_t>(random_());
        } while (options_.xon_xoff && (byte == XON_BYTE || byte == XOFF_BYTE));
        stream_.push_back(byte);
    } else {
        ++padded_;
    }
    if (pending_holds_ > 0) ++late_bytes_;
    const uint64_t character = options_.speed != 0 ? 10 * 1000000000ull / options_.speed : 0;
    uart_.send_at(machine_.now(), byte, character);
    // The next decision falls when this byte has left the peer.
    deciding_ = true;
    std::shared_ptr<bool> alive = alive_;
    machine_.at(uart_.receive_idle_at(), [this, alive] {
        if (*alive) decide();
    });
}

}  // namespace sim
