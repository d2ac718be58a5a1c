// finish_sending against the simulated PC: it returns once the last byte
// has left and the line has been quiet for the ticks asked, leaves what
// arrives meanwhile in the ring, and gives up on a transmitter that never
// empties or a line that never goes quiet.
#include <gtest/gtest.h>

#include <string>

#include "serial/serial.h"
#include "sim/machine.h"

namespace {

constexpr uint64_t TICK_NS = 3600ull * 1000000000ull / 65536;  // BIOS tick, 54.9 ms

sim::Machine& pc() { return sim::machine(); }
sim::Uart& com1() { return pc().uart(1); }

// COM1 of `kind` open at `speed` with no handshake, CTS, DSR and DCD on; a
// BIOS tick read takes `tick_read_ns`.
void open_com1(sim::UartKind kind, int32_t speed, uint64_t tick_read_ns = 5000) {
    sim::Config config;
    config.modem_com = 0;
    config.kinds[0] = kind;
    config.costs.tick_ns = tick_read_ns;
    config.time_limit_ns = 60'000'000'000ull;  // a wait that never ends fails here
    for (sim::LineInputs& line : config.lines) line.cts = line.dsr = line.dcd = true;
    sim::power_on(config);
    open_port(1, DEFAULT_LINE, 8, PARITY_NONE, speed, HANDSHAKE_NONE);
    set_carrier_watch(CARRIER_WATCH_OFF);
}

// The tick count's changes from `from_ns` to `to_ns` (virtual time).
uint64_t tick_changes(uint64_t from_ns, uint64_t to_ns) {
    return to_ns / TICK_NS - from_ns / TICK_NS;
}

TEST(FinishSending, ReturnsOnceTheLastByteHasLeftAndTheQuietTicksHavePassed) {
    struct Case {
        sim::UartKind kind;
        int32_t speed;
        int bytes;
        uint16_t quiet;
    } cases[] = {
        {sim::UartKind::Uart16450, 115200, 2, 2},  {sim::UartKind::Uart16550A, 115200, 17, 1},
        {sim::UartKind::Uart16550A, 2400, 17, 18}, {sim::UartKind::Uart8250, 300, 2, 0},
        {sim::UartKind::Uart16550A, 300, 17, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << ", " << c.speed << " bit/s, "
                                        << c.bytes << " bytes, quiet " << c.quiet);
        open_com1(c.kind, c.speed);
        const std::string text = std::string("finish sending!!!").substr(0, c.bytes);
        for (char byte : text) ASSERT_EQ(transmit_byte(static_cast<uint8_t>(byte)), 1);
        EXPECT_EQ(finish_sending(c.quiet), 1);
        ASSERT_EQ(com1().sent().size(), text.size());
        EXPECT_NE(com1().lsr() & 0x40, 0);  // TEMT
        const uint64_t last = com1().sent().back().time_ns;
        const uint64_t end = pc().now();
        // Whole quiet ticks after the last bit: one change more than asked,
        // the first of which may come at once.
        if (c.quiet == 0) {
            EXPECT_LT(end - last, 100'000u);
        } else {
            EXPECT_EQ(tick_changes(last, end), c.quiet + 1u);
            EXPECT_GE(end - last, c.quiet * TICK_NS);
        }
    }
}

TEST(FinishSending, BytesThatArriveMeanwhileRestartTheQuietAndStayInTheRing) {
    // Into a ring with room they stay for the caller; into a full one they
    // are dropped, and still mean the line is busy.
    struct Case {
        const char* name;
        int16_t waiting;  // bytes in the ring before
    } cases[] = {{"ring with room", 0}, {"ring full", RX_RING_SIZE - 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_com1(sim::UartKind::Uart16550A, 9600);
        com1().send(std::string(static_cast<size_t>(c.waiting), 'f'));
        while (com1().in_flight() > 0) pc().run_for(com1().character_time_ns());
        ASSERT_EQ(serial_state.rx_count, c.waiting);
        ASSERT_EQ(transmit_byte('A'), 1);
        // The peer answers three times, the last 2.5 ticks after the first.
        const uint64_t start = pc().now();
        const uint64_t at[] = {start + 5'000'000, start + 60'000'000, start + 140'000'000};
        for (uint64_t t : at) com1().send_at(t, 'z');
        EXPECT_EQ(finish_sending(2), 1);
        const uint64_t landed = at[2] + com1().character_time_ns();
        EXPECT_GE(pc().now(), landed + 2 * TICK_NS);
        EXPECT_EQ(tick_changes(landed, pc().now()), 3u);
        if (c.waiting == 0) {
            EXPECT_EQ(serial_state.rx_count, 3);
            std::string got;
            while (data_waiting()) got += static_cast<char>(read_byte());
            EXPECT_EQ(got, "zzz");
        } else {
            EXPECT_EQ(serial_state.rx_count, c.waiting);
            EXPECT_EQ(serial_state.rx_dropped, 3);
        }
    }
}

TEST(FinishSending, GivesUpOnATransmitterThatNeverEmptiesOrALineNeverQuiet) {
    struct Case {
        const char* name;
        bool stuck;  // the transmitter holds its byte; else the peer never stops
        uint16_t quiet;
    } cases[] = {{"stuck transmitter", true, 2},
                 {"stuck transmitter", true, 0},
                 {"peer never quiet", false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", quiet " << c.quiet);
        // Slow tick reads: fewer turns of the wait in the same five seconds.
        open_com1(sim::UartKind::Uart16550A, 9600, 200'000);
        const uint64_t start = pc().now();
        if (c.stuck) {
            com1().hold_transmitter_until(UINT64_MAX);
            ASSERT_EQ(transmit_byte('A'), 1);
        } else {
            // A byte every 30 ms for ten seconds.
            for (uint64_t t = 0; t < 10'000'000'000ull; t += 30'000'000)
                com1().send_at(start + t, 'z');
        }
        EXPECT_EQ(finish_sending(c.quiet), 0);
        EXPECT_EQ(tick_changes(start, pc().now()), 91u + c.quiet);
    }
}

TEST(FinishSending, WithoutAConfiguredPortTouchesNothing) {
    sim::Config config;
    config.modem_com = 0;
    config.kinds[0] = sim::UartKind::Absent;
    sim::power_on(config);
    open_port(1, DEFAULT_LINE, 8, PARITY_NONE, 9600, HANDSHAKE_NONE);
    const size_t before = pc().trace().of({sim::Kind::In, sim::Kind::Out}).size();
    EXPECT_EQ(finish_sending(18), 1);
    EXPECT_EQ(pc().trace().of({sim::Kind::In, sim::Kind::Out}).size(), before);
}

}  // namespace
