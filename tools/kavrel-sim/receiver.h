// kavrel-sim's --receiver: the receiving device of sim/receiving_peer.h on
// COM1, for TXTEST and any other program that sends.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>

namespace sim {
class Machine;
class ReceivingPeer;
}  // namespace sim

namespace kavrel_sim {

// --receiver=SPEED:HANDSHAKE[:HOLD:EVERY:MS[:SEND[:SEED]]]: a device on
// COM1 instead of the modem that takes what the program sends at `speed`
// bit/s, honours and uses `handshake` (0-3), holds the sender off by
// `hold` (CTS, XOFF or both) after every `every` bytes on average for
// `hold_ns`, and sends `send` seeded bytes of its own at the same time.
struct ReceiverOptions {
    bool on = false;
    uint32_t speed = 0;
    int handshake = 0;
    bool hold_cts = false;
    bool hold_xoff = false;
    uint64_t every = 0;
    uint64_t hold_ns = 0;
    uint64_t send = 0;
    uint64_t seed = 1;
};

// The device for a run, made after power-on; its stream starts once the
// program raises DTR.
std::unique_ptr<sim::ReceivingPeer> make_receiver(sim::Machine& machine,
                                                  const ReceiverOptions& options);

// What it saw, one line for standard error: bytes received and their
// CRC-32, the holds and the bytes beyond what a hold allows, the time
// from the first to the last byte and its share of the line rate, what it
// sent, and the controller's overruns.
std::string receiver_report(const sim::ReceivingPeer& receiver, const ReceiverOptions& options,
                            uint64_t overruns);

}  // namespace kavrel_sim
