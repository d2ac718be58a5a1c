/*
 * Turns the --receiver options into a started device on COM1, and that device's report into one
 * line of text.
 */
#include "tools/kavrel-sim/receiver.h"

#include <cstdio>

#include "sim/crc32.h"
#include "sim/machine.h"
#include "sim/receiving_peer.h"

namespace kavrel_sim {

using namespace sim;

std::unique_ptr<ReceivingPeer> make_receiver(Machine& machine, const ReceiverOptions& options) {
    ReceivingPeerOptions p;
    p.speed = options.speed;
    // Handshake 3 passes this test and the next, which turns both methods on.
    p.xon_xoff = options.handshake == 1 || options.handshake == 3;
    p.rts_cts = options.handshake >= 2;
    p.hold_cts = options.hold_cts;
    p.hold_xoff = options.hold_xoff;
    p.hold_every = options.every;
    p.hold_ns = options.hold_ns;
    p.hold_seed = options.seed;
    p.send_total = options.send;
    // One SEED drives both the holds and the bytes sent.
    p.send_seed = options.seed;
    auto receiver = std::make_unique<ReceivingPeer>(machine, 1, p);
    // Already started when the caller takes ownership.
    receiver->start();
    return receiver;
}

std::string receiver_report(const ReceivingPeer& receiver, const ReceiverOptions& options,
                            uint64_t overruns) {
    const ReceivingPeerReport r = receiver.report();
    // Stays 0 unless the last time is later than the first, which avoids unsigned wrap and a
    // division by zero below.
    const uint64_t span = r.last_ns > r.first_ns ? r.last_ns - r.first_ns : 0;
    // Ten bits a byte, in nanoseconds: 960 bytes at 9600 bit/s take 10^9. Divided by the span, 1.0
    // means full line rate.
    const double line_ns = static_cast<double>(r.received) * 1e10 / options.speed;
    char line[320];
    std::snprintf(
        line, sizeof line,
        "receiver: %llu bytes received, CRC-32 %08X; %llu holds, %llu bytes beyond what "
        "a hold allows; first to last byte %s ms (%.4f of the line rate); "
        "%llu bytes sent, CRC-32 %08X; COM1: %llu overruns",
        static_cast<unsigned long long>(r.received), static_cast<unsigned>(r.crc32),
        static_cast<unsigned long long>(r.holds), static_cast<unsigned long long>(r.beyond_rules),
        format_ms(span).c_str(), span != 0 ? line_ns / static_cast<double>(span) : 0.0,
        static_cast<unsigned long long>(r.sent), static_cast<unsigned>(crc32(receiver.stream())),
        static_cast<unsigned long long>(overruns));
    return line;
}

}  // namespace kavrel_sim
