/*
 * Sends a simulated device's bytes into a controller, one decision per character.
 * LateSender::decide() starts a byte and has send_then() schedule the next decision through
 * Machine::at(), so the chain runs on virtual time. When held or waiting for DTR it parks with
 * waiting_ set, and notice() or dtr_changed() restarts it. Scheduled callbacks test the shared
 * alive flag before touching the device.
 */
#include "sim/peer_sending.h"

#include <algorithm>

#include "sim/machine.h"
#include "sim/uart_model.h"

namespace sim::peer {

uint8_t stream_byte(std::mt19937_64& random, bool xon_xoff) {
    for (;;) {
        const uint8_t byte = static_cast<uint8_t>(random());
        if (!xon_xoff || (byte != XON_BYTE && byte != XOFF_BYTE)) return byte;
    }
}

// Ten bit times per character, rounded down: 2400 bit/s gives 4166666 ns.
uint64_t character_ns(const Uart& uart, uint32_t speed) {
    return speed != 0 ? 10 * 1000000000ull / speed : uart.character_time_ns();
}

void send_now(Machine& machine, Uart& uart, uint32_t speed, uint8_t byte) {
    uart.send_at(machine.now(), byte, speed != 0 ? 10 * 1000000000ull / speed : 0);
}

void send_then(Machine& machine, Uart& uart, uint32_t speed, uint8_t byte,
               std::shared_ptr<bool> alive, std::function<void()> next) {
    send_now(machine, uart, speed, byte);
    // Read after send_now(), so the idle time takes in the byte just queued.
    machine.at(uart.receive_idle_at(), [alive = std::move(alive), next = std::move(next)] {
        if (*alive) next();
    });
}

Lag::Lag(uint64_t seed, unsigned min_chars, unsigned max_chars)
    : random_(seed ^ 0x9E3779B97F4A7C15ull), min_chars_(min_chars), max_chars_(max_chars) {}

uint64_t Lag::notice_at(uint64_t now_ns, uint64_t character_ns) {
    const unsigned extra = max_chars_ > min_chars_ ? max_chars_ - min_chars_ : 0;
    // The + 1 makes the longest lag reachable and keeps the divisor from being zero when extra is
    // 0. With 1 to 3 characters of 1000 ns, the lag is 1000 to 3000 ns.
    const uint64_t lag = character_ns * min_chars_ + random_() % (character_ns * extra + 1);
    last_ns_ = std::max(now_ns + lag, last_ns_);
    return last_ns_;
}

LateSender::LateSender(Machine& machine, Uart& uart, const LateSenderOptions& options,
                       std::shared_ptr<bool> alive)
    : machine_(machine),
      uart_(uart),
      options_(options),
      alive_(std::move(alive)),
      random_(options.seed),
      lag_(options.seed, options.lag_min_chars, options.lag_max_chars) {
    dtr_ = uart_.dtr_out();
    // An RTS already off holds at once, without a lag and without counting in holds_.
    held_by_cts_ = options_.rts_cts && !uart_.rts_out();
}

void LateSender::start() {
    started_ = true;
    if (!deciding_ && !waiting_) decide();
}

void LateSender::dtr_changed(bool dtr) {
    dtr_ = dtr;
    if (waiting_ && !held() && !waits_for_dtr()) {
        waiting_ = false;
        decide();
    }
}

bool LateSender::waits_for_dtr() const {
    return !dtr_ && (options_.dtr_wait == DtrWait::Every ||
                     (options_.dtr_wait == DtrWait::First && stream_.empty()));
}

void LateSender::notice(Hold by, bool hold) {
    const uint64_t at = lag_.notice_at(machine_.now(), character_ns(uart_, options_.speed));
    if (hold) ++pending_holds_;
    std::shared_ptr<bool> alive = alive_;
    machine_.at(at, [this, alive, by, hold] {
        if (!*alive) return;
        if (hold) --pending_holds_;
        const bool was_held = held();
        (by == Hold::Xoff ? held_by_xoff_ : held_by_cts_) = hold;
        // Counts only the change from free to held: a CTS hold noticed during an XOFF hold adds
        // nothing.
        if (!was_held && held()) ++holds_;
        if (on_noticed) on_noticed();
        if (waiting_ && !held()) {
            waiting_ = false;
            decide();
        }
    });
}

void LateSender::decide() {
    deciding_ = false;
    if (!started_) return;
    // Leaves waiting_ and deciding_ both false, so a later go or DTR change does not wake the
    // sender; start() does.
    if (finished() && !(filler_wanted && filler_wanted())) return;
    if (held() || waits_for_dtr()) {
        waiting_ = true;
        return;
    }
    uint8_t byte = options_.pad;
    if (!finished()) {
        // stream_.size() is the index of the next byte, so total must not exceed the length of
        // bytes.
        byte = options_.bytes.empty() ? stream_byte(random_, options_.xon_xoff)
                                      : static_cast<uint8_t>(options_.bytes[stream_.size()]);
        stream_.push_back(byte);
    } else {
        ++padded_;
    }
    if (pending_holds_ > 0) ++late_bytes_;
    // The next decision falls when this byte has left the device.
    send_then(machine_, uart_, options_.speed, byte, alive_, [this] { decide(); });
    deciding_ = true;
}

}  // namespace sim::peer
