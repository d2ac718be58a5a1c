#include "tools/kavrel-sim/front_end.h"

#include <cstdio>
#include <memory>

#include "hw/com_ports.h"
#include "hw/pic8259.h"
#include "hw/uart8250.h"
#include "sim/flow_peer.h"

namespace sim {

Config front_end_config(const FrontEndOptions& options) {
    Config config;
    config.carrier = options.carrier;
    for (int i = 0; i < 4; ++i) {
        config.kinds[i] = options.kinds[i];
        config.left[i] = options.left[i];
    }
    // A BBS holds DTR on during a call.
    if (options.carrier) config.left[config.modem_com - 1].mcr |= uart::MCR_DTR;
    if (options.peer.on) {
        // The peer replaces the modem; like a null-modem cable wired for a
        // carrier, it holds CTS, DSR and DCD on.
        config.modem_com = 0;
        config.lines[0] = LineInputs{true, true, false, true};
    }
    if (options.latency.hold_us != 0) {
        config.hold_off_ns = options.latency.hold_us * 1000;
        config.hold_off_every_ns = options.latency.every_ns;
        config.hold_off_random = options.latency.random;
        config.hold_off_seed = options.latency.seed;
    }
    config.time_limit_ns =
        options.time_limit_ns != 0 ? options.time_limit_ns : default_time_limit_ns(options);
    if (options.resident_com != 0) {
        const uint8_t line = com::PORT_LINE[options.resident_com - 1];
        LeftState& left = config.left[options.resident_com - 1];
        left.ier |= uart::IER_RX_DATA;
        left.mcr |= uart::MCR_OUT2;
        config.resident_vector = static_cast<uint8_t>(pic::VECTOR_BASE + line);
        config.power_on_imr = static_cast<uint8_t>(config.power_on_imr & ~(1u << line));
    }
    return config;
}

uint64_t default_time_limit_ns(const FrontEndOptions& options) {
    uint64_t limit = 60 * 1000000000ull;
    if (options.peer.on) {
        const uint64_t character = 10 * 1000000000ull / options.peer.speed;
        limit += 4 * (options.peer.count + FlowPeerOptions{}.pad_limit) * character;
    }
    return limit;
}

namespace {

uint32_t crc32(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace

FrontEndRun run_front_end(const FrontEndOptions& options) {
    power_on(front_end_config(options));
    std::unique_ptr<FlowPeer> peer;
    if (options.peer.on) {
        FlowPeerOptions p;
        p.xon_xoff = options.peer.handshake == 1 || options.peer.handshake == 3;
        p.rts_cts = options.peer.handshake >= 2;
        p.seed = options.peer.seed;
        p.total = options.peer.count;
        p.speed = options.peer.speed;
        p.wait_for_dtr = true;
        p.pad_until = "DONE\r\n";
        peer = std::make_unique<FlowPeer>(machine(), 1, p);
        peer->start();
    }
    const ProgramEntry entry = program_choice(options.program).entry;
    FrontEndRun run;
    try {
        run.exit_code = run_program(entry, options.tail);
    } catch (const TimeLimit&) {
        run.timed_out = true;
        run.exit_code = 3;
    }
    if (peer) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "peer: %llu bytes sent, CRC-32 %08X, %llu filler; COM1: %llu overruns; "
                      "interrupts held off %llu times",
                      static_cast<unsigned long long>(peer->stream().size()),
                      static_cast<unsigned>(crc32(peer->stream())),
                      static_cast<unsigned long long>(peer->padded()),
                      static_cast<unsigned long long>(machine().overruns()),
                      static_cast<unsigned long long>(machine().holds()));
        run.summary = line;
    }
    return run;
}

}  // namespace sim
