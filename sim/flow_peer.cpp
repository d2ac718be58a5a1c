/*
 * Turns what a controller puts out into stop and go orders for a sender that answers late. The
 * constructor hangs two hooks on the controller: transmitted bytes arrive in heard(), DTR and RTS
 * changes in line_changed(), and both pass their orders on to sender_. The sender in turn asks
 * padding_wanted() whether filler is due, which depends on the data heard() has collected.
 */
#include "sim/flow_peer.h"

#include <algorithm>

#include "sim/machine.h"
#include "sim/uart_model.h"

namespace sim {

using peer::XOFF_BYTE;
using peer::XON_BYTE;

namespace {

peer::LateSenderOptions sender_options(const FlowPeerOptions& o) {
    peer::LateSenderOptions s = peer::sender_options_of(
        o, o.seed, o.total, o.wait_for_dtr ? peer::DtrWait::First : peer::DtrWait::Never);
    s.pad = o.pad;
    s.bytes = o.bytes;
    if (!o.bytes.empty()) s.total = o.bytes.size();
    return s;
}

}  // namespace

FlowPeer::FlowPeer(Machine& machine, int com, const FlowPeerOptions& options)
    : uart_(machine.uart(com)),
      options_(options),
      alive_(std::make_shared<bool>(true)),
      sender_(machine, uart_, sender_options(options), alive_) {
    // Takes the present level, so that a later call for DTR alone is not counted as an RTS raise
    // or drop.
    rts_ = uart_.rts_out();
    sender_.filler_wanted = [this] { return padding_wanted(); };
    uart_.on_transmit = [this](const LineByte& byte) { heard(byte); };
    uart_.on_control = [this](bool dtr, bool rts) { line_changed(dtr, rts); };
}

FlowPeer::~FlowPeer() {
    *alive_ = false;
    uart_.on_transmit = nullptr;
    uart_.on_control = nullptr;
}

void FlowPeer::start() { sender_.start(); }

void FlowPeer::heard(const LineByte& byte) {
    if (options_.xon_xoff && (byte.byte == XOFF_BYTE || byte.byte == XON_BYTE)) {
        const bool xoff = byte.byte == XOFF_BYTE;
        if (xoff) {
            ++xoffs_;
            sender_.stop(peer::Hold::Xoff);
        } else {
            ++xons_;
            sender_.go(peer::Hold::Xoff);
        }
        // last_was_xoff_ starts false, so XOFF, XOFF, XON, XON counts two errors: the second XOFF
        // and the second XON.
        if (xoff == last_was_xoff_) ++control_errors_;
        last_was_xoff_ = xoff;
        return;
    }
    data_heard_.push_back(byte.byte);
}

void FlowPeer::line_changed(bool dtr, bool rts) {
    sender_.dtr_changed(dtr);
    if (rts == rts_) return;  // a DTR change
    rts_ = rts;
    if (rts) {
        ++rts_raises_;
    } else {
        ++rts_drops_;
    }
    if (!options_.rts_cts) return;
    if (rts) {
        sender_.go(peer::Hold::Cts);
    } else {
        sender_.stop(peer::Hold::Cts);
    }
}

bool FlowPeer::padding_wanted() const {
    const std::string& until = options_.pad_until;
    if (until.empty() || padded() >= options_.pad_limit) return false;
    // Only the tail is compared, after the size test that keeps the iterator inside the buffer:
    // for "OK", having heard "xOK" ends the filler, while "OKx" wants it again.
    const std::vector<uint8_t>& heard = data_heard_;
    return heard.size() < until.size() ||
           !std::equal(until.begin(), until.end(),
                       heard.end() - static_cast<ptrdiff_t>(until.size()),
                       [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

}  // namespace sim
