// Sending through the 16550A's transmit FIFO against the simulated PC: the
// FIFO filled after each THRE the main line sees (one byte fewer while the
// handler may put an XOFF in), one byte per THRE where it is not used (the
// 8250, the 16450, the 16550 whose FIFO is off, slow lines), every byte once
// and in order under holds with no more past a hold than the FIFO holds,
// and full duplex with XON/XOFF while something holds interrupts off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/serial.h"
#include "sim/machine.h"
#include "sim/receiving_peer.h"

namespace {

using Lines = std::vector<std::string>;

sim::Machine& pc() { return sim::machine(); }
sim::Uart& com1() { return pc().uart(1); }

// COM1 of `kind` with CTS, DSR and DCD on; something holds interrupts off
// for `held_us` every `every_us` (0: never); a port access takes `port_ns`.
void power_on(sim::UartKind kind, uint64_t held_us = 0, uint64_t every_us = 0,
              uint64_t port_ns = 1000) {
    sim::Config config;
    config.costs.port_ns = port_ns;
    config.modem_com = 0;
    config.kinds[0] = kind;
    config.time_limit_ns = 20'000'000'000ull;
    config.hold_off_ns = held_us * 1000;
    config.hold_off_every_ns = every_us * 1000;
    for (sim::LineInputs& line : config.lines) line.cts = line.dsr = line.dcd = true;
    sim::power_on(config);
}

Lines accesses(size_t from) {
    const Lines all =
        pc().trace().bodies({sim::Kind::In, sim::Kind::Out, sim::Kind::Cli, sim::Kind::Sti});
    return Lines(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
}
size_t mark() { return accesses(0).size(); }

std::string line_bytes() {
    std::string out;
    for (const sim::LineByte& b : com1().sent()) out += static_cast<char>(b.byte);
    return out;
}

// The trace of one call.
template <typename Call>
Lines trace_of(Call call) {
    const size_t from = mark();
    call();
    return accesses(from);
}

const Lines READY_IDLE = {"cli", "in 3fd 60", "sti"};
const Lines READY_BUSY = {"cli", "in 3fd 20", "sti"};
const Lines NOT_READY = {"cli", "in 3fd 00", "sti"};
Lines credited(char byte) {
    char out[16];
    std::snprintf(out, sizeof out, "out 3f8 %02x", static_cast<unsigned char>(byte));
    return {"cli", out, "sti"};
}

TEST(FifoSend, TheFifoIsFilledAfterEachThreTheMainLineSees) {
    struct Case {
        const char* name;
        int16_t handshake;
        size_t room;  // bytes after THRE without a test
    } cases[] = {{"no handshake", HANDSHAKE_NONE, 16}, {"XON/XOFF", HANDSHAKE_XON_XOFF, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        power_on(sim::UartKind::Uart16550A);
        open_port(1, DEFAULT_LINE, 8, PARITY_NONE, 115200, c.handshake);
        set_carrier_watch(CARRIER_WATCH_OFF);
        EXPECT_EQ(trace_of([] { EXPECT_EQ(transmit_ready(), 1); }), READY_IDLE);
        std::string text;
        for (size_t i = 0; i < c.room; ++i) {
            const char byte = static_cast<char>('A' + i);
            text += byte;
            EXPECT_EQ(trace_of([byte] { EXPECT_EQ(transmit_byte(byte), 1); }), credited(byte));
        }
        // The FIFO still holds bytes: THRE is tested again, and is off.
        EXPECT_EQ(trace_of([] { EXPECT_EQ(transmit_ready(), 0); }), NOT_READY);
        EXPECT_EQ(transmitter_empty(), 0);
        // Once the FIFO is empty (the last byte shifting), it fills again.
        while (!(com1().lsr() & 0x20)) pc().run_for(1000);
        EXPECT_EQ(trace_of([] { EXPECT_EQ(transmit_ready(), 1); }), READY_BUSY);
        EXPECT_EQ(transmit_byte('z'), 1);
        text += 'z';
        // The end of sending waits for the line, not for the FIFO.
        EXPECT_EQ(finish_sending(0), 1);
        EXPECT_EQ(line_bytes(), text);
        EXPECT_NE(com1().lsr() & 0x40, 0);
        EXPECT_EQ(com1().thr_overwrites(), 0u);
        close_port();
    }
}

TEST(FifoSend, OneBytePerThreWhereTheFifoIsNotUsed) {
    struct Case {
        const char* name;
        sim::UartKind kind;
        int32_t speed;
    } cases[] = {
        {"8250", sim::UartKind::Uart8250, 115200},
        {"16450", sim::UartKind::Uart16450, 115200},
        {"16550, its FIFO off", sim::UartKind::Uart16550, 115200},
        {"16550A at 600 bit/s", sim::UartKind::Uart16550A, 600},
        {"16550A, speed as found", sim::UartKind::Uart16550A, SPEED_AS_FOUND},
    };
    // The same accesses as the layer has always made: every byte after a
    // test of THRE of its own.
    const Lines expected[] = {READY_IDLE,
                              {"cli", "in 3fd 60", "out 3f8 61", "sti"},
                              READY_BUSY,
                              {"cli", "in 3fd 20", "out 3f8 62", "sti"},
                              NOT_READY};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        power_on(c.kind);
        open_port(1, DEFAULT_LINE, 8, PARITY_NONE, c.speed, HANDSHAKE_NONE);
        set_carrier_watch(CARRIER_WATCH_OFF);
        const Lines got[] = {
            trace_of([] { EXPECT_EQ(transmit_ready(), 1); }),
            trace_of([] { EXPECT_EQ(transmit_byte('a'), 1); }),
            trace_of([] { EXPECT_EQ(transmit_ready(), 1); }),
            trace_of([] { EXPECT_EQ(transmit_byte('b'), 1); }),
            trace_of([] { EXPECT_EQ(transmit_ready(), 0); }),
        };
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(got[i], expected[i]) << "call " << i;
    }
}

TEST(FifoSend, AByteWaitingForRoomWhenAHoldBeginsWaitsForTheHoldToEnd) {
    // The FIFO full behind a byte in the shift register when the next
    // byte, its flow-control test passed, finds no room; the hold begins
    // while it waits.  Seen from the peer, the 16 bytes in the FIFO start
    // after the hold began, and that byte must not follow them before the
    // hold ends.  The FIFO has all 16 places with RTS/CTS, and with
    // XON/XOFF while we hold the peer (no XOFF of ours can come).
    struct Case {
        const char* name;
        int16_t handshake;
    } cases[] = {{"CTS", HANDSHAKE_RTS_CTS}, {"XOFF", HANDSHAKE_XON_XOFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        power_on(sim::UartKind::Uart16550A, 0, 0, 200);
        open_port(1, DEFAULT_LINE, 8, PARITY_NONE, 115200, c.handshake);
        set_carrier_watch(CARRIER_WATCH_OFF);
        serial_state.rx_throttled = 1;
        const uint64_t character = com1().character_time_ns();
        // The hold begins before '@', written next, has left, and lasts 40
        // character times.
        const uint64_t begin = pc().now() + character;
        const uint64_t end = begin + 40 * character;
        if (c.handshake == HANDSHAKE_RTS_CTS) {
            pc().at(begin, [] { com1().set_cts(false); });
            pc().at(end, [] { com1().set_cts(true); });
        } else {
            com1().send_at(begin - character, XOFF);
            com1().send_at(end - character, XON);
        }
        ASSERT_EQ(transmit_byte('@'), 1);  // shifting, the FIFO empty
        ASSERT_EQ(transmit_ready(), 1);
        for (int i = 0; i < 16; ++i) ASSERT_EQ(transmit_byte('A' + i), 1);
        ASSERT_LT(pc().now(), begin);
        ASSERT_EQ(transmit_byte('z'), 1);
        EXPECT_EQ(finish_sending(0), 1);
        ASSERT_EQ(line_bytes(), "@ABCDEFGHIJKLMNOPz");
        size_t in_hold = 0;
        for (const sim::LineByte& b : com1().sent()) {
            const uint64_t start = b.time_ns - character;
            if (start >= begin && start < end) ++in_hold;
        }
        EXPECT_EQ(in_hold, 16u);
        EXPECT_GE(com1().sent().back().time_ns - character, end);
        EXPECT_EQ(com1().thr_overwrites(), 0u);
        close_port();
    }
}

TEST(FifoSend, TheHandlersXoffAtThreFindsItsPlaceBesideAFreshCount) {
    // The ring one byte short of holding the peer; the main line sees
    // THRE (a byte shifting, the FIFO empty) and counts its room, then the
    // next byte in makes the handler put XOFF into the empty FIFO.  The
    // main line then uses its count: it left the 16th place to the XOFF,
    // and not a byte is lost.
    power_on(sim::UartKind::Uart16550A, 0, 0, 200);
    open_port(1, DEFAULT_LINE, 8, PARITY_NONE, 115200, HANDSHAKE_XON_XOFF);
    set_carrier_watch(CARRIER_WATCH_OFF);
    com1().send(std::string(RX_HIGH_WATER, 'r'));
    while (com1().in_flight() > 0) pc().run_for(com1().character_time_ns());
    ASSERT_EQ(serial_state.rx_count, RX_HIGH_WATER);
    const uint64_t landing = pc().now() + com1().character_time_ns();
    com1().send_at(pc().now(), 'r');
    pc().run_for(30'000);
    ASSERT_EQ(transmit_byte('@'), 1);  // shifting until 30 us after the landing
    ASSERT_EQ(transmit_ready(), 1);
    pc().run_for(landing + 5000 - pc().now());
    ASSERT_EQ(serial_state.rx_throttled, 1);
    ASSERT_TRUE(com1().sent().empty());  // the XOFF waits in the FIFO
    const std::string text = "ABCDEFGHIJKLMNOP";
    for (char byte : text) ASSERT_EQ(transmit_byte(byte), 1);
    EXPECT_EQ(finish_sending(0), 1);
    EXPECT_EQ(line_bytes(), "@\x13" + text);
    EXPECT_EQ(com1().thr_overwrites(), 0u);
    close_port();
}

// A sender as TXTEST is one: it sends when transmit_ready says the byte
// goes at once and reads whatever arrives.  Returns the bytes it read.
std::string send_and_read(const std::vector<uint8_t>& stream, const sim::ReceivingPeer& peer) {
    std::string got;
    size_t next = 0;
    while (next < stream.size()) {
        if (transmit_ready()) {
            EXPECT_EQ(transmit_byte(stream[next++]), 1);
        }
        if (data_waiting()) got += static_cast<char>(read_byte());
    }
    while (finish_sending(2) && data_waiting()) {
        while (data_waiting()) got += static_cast<char>(read_byte());
    }
    while (!peer.finished_sending() || com1().in_flight() > 0 || data_waiting()) {
        if (data_waiting()) {
            got += static_cast<char>(read_byte());
        } else {
            pc().run_for(com1().character_time_ns());
        }
    }
    return got;
}

struct HoldCase {
    const char* name;
    sim::UartKind kind;
    int16_t handshake;
    bool cts;
    bool xoff;
    uint64_t most_allowed;
};

TEST(FifoSend, EveryByteOnceAndInOrderUnderHoldsAndNoMorePastOneThanTheFifoHolds) {
    const HoldCase cases[] = {
        {"16550A, CTS", sim::UartKind::Uart16550A, HANDSHAKE_RTS_CTS, true, false, 16},
        {"16550A, XOFF", sim::UartKind::Uart16550A, HANDSHAKE_XON_XOFF, false, true, 16},
        {"16550A, both", sim::UartKind::Uart16550A, HANDSHAKE_BOTH, true, true, 16},
        {"16450, CTS", sim::UartKind::Uart16450, HANDSHAKE_RTS_CTS, true, false, 2},
        {"16450, both", sim::UartKind::Uart16450, HANDSHAKE_BOTH, true, true, 2},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Something else holds interrupts off 300 us every 1.1 ms, so the
        // FIFO runs low now and then and the holds fall at every level.
        power_on(c.kind, 300, 1100);
        sim::ReceivingPeerOptions options;
        options.rts_cts = c.cts;
        options.xon_xoff = c.xoff;
        options.hold_cts = c.cts;
        options.hold_xoff = c.xoff;
        options.hold_every = 97;
        options.hold_ns = 700'000;
        options.hold_seed = 3 + c.handshake;
        sim::ReceivingPeer peer(pc(), 1, options);
        open_port(1, DEFAULT_LINE, 8, PARITY_NONE, 115200, c.handshake);
        set_carrier_watch(CARRIER_WATCH_OFF);
        const std::vector<uint8_t> stream = sim::ReceivingPeer::seeded_stream(9, 8000, c.xoff);
        send_and_read(stream, peer);
        EXPECT_TRUE(peer.data() == stream) << "the device got " << peer.data().size() << " bytes";
        const sim::ReceivingPeerReport r = peer.report();
        EXPECT_GE(r.holds, 40u);
        EXPECT_EQ(r.beyond_rules, 0u);
        EXPECT_LE(r.most_in_a_hold, c.most_allowed);
        if (c.most_allowed > 2) {
            EXPECT_GT(r.most_in_a_hold, 2u);  // the FIFO was in use
        }
        EXPECT_EQ(com1().thr_overwrites(), 0u);
        EXPECT_EQ(pc().overruns(), 0u);
        std::printf("[ figures  ] %s: %llu holds, at most %llu bytes started in one\n", c.name,
                    static_cast<unsigned long long>(r.holds),
                    static_cast<unsigned long long>(r.most_in_a_hold));
        close_port();
    }
}

TEST(FifoSend, FullDuplexWithXonXoffBothWaysStaysExact) {
    // Both ends send 20000 bytes; the device holds by XOFF at random, and
    // the layer holds the device while it falls behind (a slow bus, 20 us
    // a port access, and interrupts held off 400 us every 1.5 ms).
    power_on(sim::UartKind::Uart16550A, 400, 1500, 20000);
    sim::ReceivingPeerOptions options;
    options.xon_xoff = true;
    options.hold_xoff = true;
    options.hold_every = 500;
    options.hold_ns = 2'000'000;
    options.send_total = 20000;
    options.send_seed = 4;
    sim::ReceivingPeer peer(pc(), 1, options);
    open_port(1, DEFAULT_LINE, 8, PARITY_NONE, 115200, HANDSHAKE_XON_XOFF);
    set_carrier_watch(CARRIER_WATCH_OFF);
    peer.start();
    const std::vector<uint8_t> stream = sim::ReceivingPeer::seeded_stream(8, 20000, true);
    const std::string got = send_and_read(stream, peer);
    EXPECT_TRUE(peer.data() == stream) << "the device got " << peer.data().size() << " bytes";
    EXPECT_TRUE(std::vector<uint8_t>(got.begin(), got.end()) == peer.stream())
        << "the layer got " << got.size() << " bytes";
    const sim::ReceivingPeerReport r = peer.report();
    EXPECT_EQ(r.beyond_rules, 0u);
    EXPECT_GT(r.xoffs_heard, 0u);  // the layer held the device too
    std::printf("[ figures  ] XOFF/XON heard %llu/%llu, device holds %llu, %llu ms\n",
                static_cast<unsigned long long>(r.xoffs_heard),
                static_cast<unsigned long long>(r.xons_heard),
                static_cast<unsigned long long>(r.holds),
                static_cast<unsigned long long>(pc().now() / 1000000));
    EXPECT_EQ(serial_state.rx_dropped, 0);
    EXPECT_EQ(pc().overruns(), 0u);
    EXPECT_EQ(com1().thr_overwrites(), 0u);
    close_port();
}

}  // namespace
