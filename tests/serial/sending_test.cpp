// The layer's sending half where it meets the other direction: the receive
// interrupt's XOFF while the host keeps the transmitter busy, read_byte's
// XON while the peer holds us, and transmit_text's account of what went.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/carrier_event.h"
#include "serial/serial.h"
#include "sim/flow_peer.h"
#include "sim/machine.h"

namespace {

sim::Machine& pc() { return sim::machine(); }
sim::Uart& com1() { return pc().uart(1); }
SerialState& state() { return serial_state; }

// COM1 with CTS, DSR and DCD on, no modem, THRE as the chip gives it (when
// the byte moves on into the shift register), the divisor latch at
// `divisor`.
void power_on(uint16_t divisor = 12, uint64_t time_limit_ns = 0) {
    sim::Config config;
    config.modem_com = 0;
    config.power_on_divisor = divisor;
    config.time_limit_ns = time_limit_ns;
    for (sim::LineInputs& line : config.lines) line.cts = line.dsr = line.dcd = true;
    sim::power_on(config);
}

std::string line_bytes() {
    std::string out;
    for (const sim::LineByte& b : com1().sent()) out += static_cast<char>(b.byte);
    return out;
}

// --- The handler's XOFF while the host sends back to back ------------------

struct DuplexCase {
    const char* name;
    int32_t speed;  // given to open_port; 0: the line as an earlier program left it
};

// The peer streams into COM1 at 115200 with XON/XOFF; once the ring holds
// 1400 bytes the host sends 700 bytes back to back and reads nothing
// meanwhile: the ring passes its high-water mark while THR is full nearly
// all the time, and the handler's XOFF must still reach the peer before the
// ring overflows.  The host starts at start phases 14 us apart over one
// character time against the peer's stream (both run at the same rate, so
// the phase holds for the whole run).
class SendingDuplex : public ::testing::TestWithParam<DuplexCase> {};

TEST_P(SendingDuplex, XoffGoesOutWhileTheHostKeepsThrFull) {
    constexpr int HOST_BYTES = 700;
    {
        const DuplexCase& c = GetParam();
        int overflowed = 0;
        int phases = 0;
        for (uint64_t phase_ns = 0; phase_ns < 86'000; phase_ns += 14'000, ++phases) {
            SCOPED_TRACE(testing::Message() << c.name << ", phase " << phase_ns << " ns");
            power_on(/*divisor=*/1);
            port_out(0x3FB, 0x03);  // 8N1, as the earlier program left it
            sim::FlowPeerOptions options;
            options.xon_xoff = true;
            options.total = 2400;
            options.seed = 7 + phase_ns;
            sim::FlowPeer peer(pc(), 1, options);
            open_port(1, DEFAULT_LINE, 8, PARITY_NONE, c.speed, HANDSHAKE_XON_XOFF);
            set_carrier_watch(CARRIER_WATCH_OFF);
            peer.start();
            while (state().rx_count < 1400) pc().run_for(com1().character_time_ns());
            pc().run_for(phase_ns);
            std::string sent;
            for (int i = 0; i < HOST_BYTES; ++i) {
                sent += static_cast<char>('A' + i % 26);
                ASSERT_EQ(transmit_byte(static_cast<uint8_t>(sent.back())), 1);
            }
            std::string got;
            while (!(peer.finished() && com1().in_flight() == 0 && !data_waiting())) {
                if (data_waiting()) {
                    got += static_cast<char>(read_byte());
                } else {
                    pc().run_for(com1().character_time_ns());
                }
                ASSERT_LT(pc().now(), 2'000'000'000u) << "the stream stalled";
            }
            if (state().rx_dropped != 0) ++overflowed;
            EXPECT_EQ(state().rx_dropped, 0);
            EXPECT_EQ(pc().overruns(), 0u);
            EXPECT_EQ(got, std::string(peer.stream().begin(), peer.stream().end()));
            // The host's own bytes between our XOFF and XON, whole.
            EXPECT_EQ(std::string(peer.data_heard().begin(), peer.data_heard().end()), sent);
            EXPECT_GE(peer.xoffs(), 1u);
            EXPECT_EQ(peer.xons(), peer.xoffs());
            EXPECT_EQ(peer.control_errors(), 0u);
            close_port();
        }
        EXPECT_EQ(overflowed, 0) << c.name << ": of " << phases << " start phases";
    }
}

TEST(SendingXoffWait, StuckTransmitterWithoutSpeedBoundedAsAt50Bps) {
    // The line left at 115200; the transmitter stuck with THR full.
    power_on(/*divisor=*/1);
    port_out(0x3FB, 0x03);
    open_port(1, DEFAULT_LINE, 8, PARITY_NONE, SPEED_AS_FOUND, HANDSHAKE_XON_XOFF);
    const uint64_t character = com1().character_time_ns();
    com1().hold_transmitter_until(~uint64_t{0});
    port_out(0x3F8, 'a');
    port_out(0x3F8, 'b');
    com1().send(std::string(RX_HIGH_WATER + 1, 'x'));
    pc().run_for(com1().receive_idle_at() - pc().now() + character);
    // 128 LSR reads per divisor step of 50 bit/s's 2304, 1 us each.
    EXPECT_GE(pc().longest_handler_ns(), 2304u * 128 * 1000);
    EXPECT_LE(pc().longest_handler_ns(), 2304u * 128 * 1000 + 50'000);
    EXPECT_EQ(state().rx_throttled, 0);  // no XOFF: the next byte tries again
}

INSTANTIATE_TEST_SUITE_P(, SendingDuplex,
                         ::testing::Values(DuplexCase{"SpeedGiven", 115200},
                                           DuplexCase{"SpeedZero", 0}),
                         [](const ::testing::TestParamInfo<DuplexCase>& info) {
                             return std::string(info.param.name);
                         });

// --- read_byte's XON while the peer holds us --------------------------------

// Both ends hold each other: we sent XOFF (the ring passed its high-water
// mark) and the peer has sent XOFF too.  Reading the ring down must release
// the peer at once, whatever holds our own sending: the XON goes to THR as
// soon as it is empty, and rx_throttled is cleared only when it has gone.
struct HeldXonCase {
    const char* name;
    int16_t handshake;
    bool paused;  // the peer's XOFF
    bool cts;     // the peer's CTS
};

TEST(SendingXon, ReadReleasesThePeerWhileThePeerHoldsUs) {
    const HeldXonCase cases[] = {
        {"paused by XOFF", HANDSHAKE_XON_XOFF, true, true},
        {"CTS off", HANDSHAKE_BOTH, false, false},
        {"paused and CTS off", HANDSHAKE_BOTH, true, false},
    };
    for (const HeldXonCase& c : cases) {
        SCOPED_TRACE(c.name);
        power_on(1, /*time_limit_ns=*/2'000'000'000);
        open_port(1, DEFAULT_LINE, 8, PARITY_NONE, 115200, c.handshake);
        com1().send(std::string(RX_HIGH_WATER + 1, 'x'));
        if (c.paused) com1().send(std::string(1, static_cast<char>(XOFF)));
        pc().run_for(com1().receive_idle_at() - pc().now() + 3 * com1().character_time_ns());
        if (!c.cts) com1().set_cts(false);
        ASSERT_EQ(state().rx_throttled, 1);
        ASSERT_EQ(state().tx_paused, c.paused ? 1 : 0);
        ASSERT_EQ(line_bytes(), "\x13");
        const uint64_t start = pc().now();
        bool timed_out = false;
        try {
            while (state().rx_count >= RX_LOW_WATER) read_byte();
        } catch (const sim::TimeLimit&) {
            timed_out = true;
        }
        EXPECT_FALSE(timed_out) << "read_byte waited for the peer that it holds";
        EXPECT_LE(pc().now() - start, 50'000'000u);
        EXPECT_EQ(state().rx_throttled, 0);
        pc().run_for(2 * com1().character_time_ns());
        EXPECT_EQ(line_bytes(), "\x13\x11");
        EXPECT_EQ(state().tx_paused, c.paused ? 1 : 0);  // we still wait for the peer's XON
    }
}

TEST(SendingXon, XonThatCouldNotGoKeepsThePeerThrottledAndIsTriedAgain) {
    // The carrier goes while THR is busy: the XON is given up, the peer
    // stays marked as held, and a later read sends it.
    power_on(1);
    open_port(1, DEFAULT_LINE, 8, PARITY_NONE, 115200, HANDSHAKE_XON_XOFF);
    set_carrier_watch(CARRIER_WATCH_GIVE_UP);
    com1().send(std::string(RX_HIGH_WATER + 1, 'x'));
    pc().run_for(com1().receive_idle_at() - pc().now() + com1().character_time_ns());
    ASSERT_EQ(state().rx_throttled, 1);
    while (state().rx_count > RX_LOW_WATER) read_byte();
    com1().hold_transmitter_until(pc().now() + 20 * com1().character_time_ns());
    port_out(0x3F8, 'a');  // into the shift register
    port_out(0x3F8, 'b');  // THR full until the transmitter goes on
    com1().set_dcd(false);
    read_byte();  // 511 left: the XON cannot go now
    EXPECT_EQ(state().rx_throttled, 1);
    com1().set_dcd(true);
    pc().run_for(30 * com1().character_time_ns());
    read_byte();
    EXPECT_EQ(state().rx_throttled, 0);
    pc().run_for(2 * com1().character_time_ns());
    EXPECT_EQ(line_bytes(),
              "\x13"
              "ab\x11");
}

// --- transmit_ready -------------------------------------------------------------

struct ReadyCase {
    const char* name;
    int16_t handshake;
    bool cts;
    bool paused;    // the peer's XOFF has come
    bool thr_full;  // a byte shifting and one waiting in THR
    int16_t ready;
};

TEST(SendingReady, ReadyExactlyWhenTransmitByteWouldNotWait) {
    const ReadyCase cases[] = {
        {"all clear", HANDSHAKE_BOTH, true, false, false, 1},
        {"CTS off", HANDSHAKE_RTS_CTS, false, false, false, 0},
        {"CTS off, no RTS/CTS", HANDSHAKE_XON_XOFF, false, false, false, 1},
        {"paused", HANDSHAKE_XON_XOFF, true, true, false, 0},
        {"THR full", HANDSHAKE_NONE, true, false, true, 0},
    };
    for (const ReadyCase& c : cases) {
        SCOPED_TRACE(c.name);
        power_on();
        open_port(1, DEFAULT_LINE, 8, PARITY_NONE, 9600, c.handshake);
        if (c.paused) {
            com1().send(std::string(1, static_cast<char>(XOFF)));
            pc().run_for(2 * com1().character_time_ns());
        }
        com1().set_cts(c.cts);
        if (c.thr_full) {
            port_out(0x3F8, 'a');
            port_out(0x3F8, 'b');
        }
        const uint64_t before = pc().now();
        EXPECT_EQ(transmit_ready(), c.ready);
        EXPECT_LT(pc().now() - before, 10'000u);  // it never waits
        if (c.ready) {
            EXPECT_EQ(transmit_byte('x'), 1);
            EXPECT_LT(pc().now() - before, 20'000u);  // and neither does the byte
        }
    }
    power_on();
    open_port(1, DEFAULT_LINE, 8, PARITY_NONE, 9600, HANDSHAKE_RTS_CTS);
    open_port(0, DEFAULT_LINE, 8, PARITY_NONE, 9600, HANDSHAKE_NONE);
    com1().set_cts(false);
    EXPECT_EQ(transmit_ready(), 1);  // switched off: transmit_byte returns at once
}

// --- transmit_text's prefix and count -----------------------------------------

// The carrier goes after byte 100 of a 400-byte text while the transmitter is
// busy: whatever the watch, the line carries a prefix of the text, and the
// count returned is its length.
TEST(SendingText, TextStopsAtItsFirstByteNotSentAndSaysHowManyWent) {
    std::string text(400, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('0' + i % 64);
    const int16_t watches[] = {CARRIER_WATCH_GIVE_UP, CARRIER_WATCH_EVENT, -5};
    for (int16_t watch : watches) {
        SCOPED_TRACE(testing::Message() << "watch " << watch);
        // A first run with the carrier present gives the time of the 101st
        // THR write; the carrier then goes just after it.
        const CountedText whole{static_cast<uint16_t>(text.size()), text.data()};
        uint64_t drop_at = 0;
        power_on();
        open_port(1, DEFAULT_LINE, 8, PARITY_NONE, 115200, HANDSHAKE_NONE);
        const size_t opened = pc().trace().size();
        transmit_text(whole);
        int writes = 0;
        const std::vector<sim::Event>& events = pc().trace().events();
        for (size_t i = opened; i < events.size(); ++i) {
            const sim::Event& e = events[i];
            if (e.kind == sim::Kind::Out && e.port == 0x3F8 && ++writes == 101)
                drop_at = e.time_ns + 1;
        }
        ASSERT_NE(drop_at, 0u);
        power_on();
        carrier_event_arm();
        open_port(1, DEFAULT_LINE, 8, PARITY_NONE, 115200, HANDSHAKE_NONE);
        set_carrier_watch(watch);
        pc().at(drop_at, [] { com1().set_dcd(false); });
        const uint16_t went = transmit_text(whole);
        pc().run_for(3 * com1().character_time_ns());
        const std::string line = line_bytes();
        EXPECT_EQ(line, text.substr(0, line.size()));
        EXPECT_EQ(went, line.size());
        EXPECT_GE(line.size(), 101u);
        EXPECT_LE(line.size(), 103u);  // the carrier goes after the 101st; what was ready went
        EXPECT_EQ(carrier_event_check(), watch == CARRIER_WATCH_EVENT ? 1 : 0);
    }
}

TEST(SendingText, CountsFrom32768UpAreSentWhole) {
    const uint16_t counts[] = {32768, 65535};
    for (uint16_t count : counts) {
        SCOPED_TRACE(count);
        sim::Config config;
        config.modem_com = 0;
        config.costs.port_ns = 40000;  // fewer polls per character, same result
        for (sim::LineInputs& line : config.lines) line.cts = line.dsr = line.dcd = true;
        sim::power_on(config);
        open_port(1, DEFAULT_LINE, 8, PARITY_NONE, 115200, HANDSHAKE_NONE);
        std::string text(count, '\0');
        for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + i / 256);
        EXPECT_EQ(transmit_text(CountedText{count, text.data()}), count);
        pc().run_for(3 * com1().character_time_ns());
        EXPECT_EQ(line_bytes(), text);
    }
}

}  // namespace
