// What the two devices that send a seeded stream into a controller share
// (sim/flow_peer.h and sim/receiving_peer.h): the stream's bytes, their
// own clock, and how late they notice the controller's flow control.
#pragma once
#include <stdint.h>

#include <functional>
#include <memory>
#include <random>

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

}  // namespace peer
}  // namespace sim
