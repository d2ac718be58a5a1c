/*
 * Paces a simulated sender: bytes go out at its own or the controller's speed, the next step waits
 * for an idle line, and reactions come after a seeded random lag.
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

uint64_t character_ns(const Uart& uart, uint32_t speed) {
    // Ten bits per character; at 2400 bit/s this truncates to 4166666 ns.
    return speed != 0 ? 10 * 1000000000ull / speed : uart.character_time_ns();
}

void send_now(Machine& machine, Uart& uart, uint32_t speed, uint8_t byte) {
    uart.send_at(machine.now(), byte, speed != 0 ? 10 * 1000000000ull / speed : 0);
}

void send_then(Machine& machine, Uart& uart, uint32_t speed, uint8_t byte,
               std::shared_ptr<bool> alive, std::function<void()> next) {
    send_now(machine, uart, speed, byte);
    // The action shares ownership of the flag, so testing it stays valid after the device is gone.
    machine.at(uart.receive_idle_at(), [alive = std::move(alive), next = std::move(next)] {
        if (*alive) next();
    });
}

Lag::Lag(uint64_t seed, unsigned min_chars, unsigned max_chars)
    : random_(seed ^ 0x9E3779B97F4A7C15ull), min_chars_(min_chars), max_chars_(max_chars) {}

uint64_t Lag::notice_at(uint64_t now_ns, uint64_t character_ns) {
    const unsigned extra = max_chars_ > min_chars_ ? max_chars_ - min_chars_ : 0;
    // The + 1 includes the upper bound and avoids a zero divisor: 1 to 3 characters of 1000 ns
    // give 1000 to 3000 ns.
    const uint64_t lag = character_ns * min_chars_ + random_() % (character_ns * extra + 1);
    last_ns_ = std::max(now_ns + lag, last_ns_);
    return last_ns_;
}

}  // namespace sim::peer
