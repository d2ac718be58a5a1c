// The simulated flow-controlled peer: its stream, and how late it stops and
// goes on for XOFF/XON and for its CTS (the controller's RTS).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hw/platform.h"
#include "serial/serial.h"
#include "sim/flow_peer.h"
#include "sim/machine.h"

namespace {

sim::Machine& m() { return sim::machine(); }
sim::Uart& com1() { return m().uart(1); }

// COM1 at 115200 bit/s with the layer reading nothing: the test drives the
// line by hand.
void power_on() {
    sim::Config config;
    config.modem_com = 0;
    // CTS, DSR and DCD are on for every port, so no test here starts with a line input holding
    // anything back.
    for (sim::LineInputs& line : config.lines) line.cts = line.dsr = line.dcd = true;
    sim::power_on(config);
}

// When each byte of the peer's stream started: one character time before it
// landed.
std::vector<uint64_t> starts() {
    std::vector<uint64_t> out;
    // The trace gives the time a byte landed, and the character time is COM1's present one, so the
    // result holds only while the line speed has not changed since those bytes came in.
    for (const sim::Event& e : m().trace().of({sim::Kind::Rx}))
        out.push_back(e.time_ns - com1().character_time_ns());
    return out;
}

// Both ends are excluded: a byte that starts exactly at `from` or `to` is not counted.
uint64_t starts_in(const std::vector<uint64_t>& all, uint64_t from, uint64_t to) {
    return static_cast<uint64_t>(
        std::count_if(all.begin(), all.end(), [&](uint64_t t) { return t > from && t < to; }));
}

// The time the last byte left COM1 for the peer.
uint64_t last_sent() { return com1().sent().back().time_ns; }

// `xon_xoff` must match `ask`, because it also selects the peer's option, the clock the delays are
// measured from and the counter checked at the end.
struct HoldCase {
    const char* name;
    bool xon_xoff;
    // Asks the peer to stop (true) or go on, from the controller's side.
    void (*ask)(bool stop);
};

void ask_by_byte(bool stop) {
    port_out(0x3F8, stop ? XOFF : XON);
    // Two character times let the byte leave the transmitter, so that last_sent() finds this byte
    // and not an earlier one.
    m().run_for(2 * com1().character_time_ns());
}

// 0x09 keeps DTR (0x01) and OUT2 (0x08) on with RTS off; 0x0B adds RTS (0x02). Dropping OUT2 would
// cut the receive interrupt.
void ask_by_rts(bool stop) { port_out(0x3FC, stop ? 0x09 : 0x0B); }

TEST(FlowPeer, StopsAndGoesOnOneToThreeCharactersLate) {
    const HoldCase cases[] = {{"XOFF and XON", true, ask_by_byte},
                              {"RTS off and on", false, ask_by_rts}};
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        power_on();
        open_port(1, 0, 8, 0, 115200, 0);
        sim::FlowPeerOptions options;
        options.xon_xoff = c.xon_xoff;
        options.rts_cts = !c.xon_xoff;
        // Five cycles use up fewer than 60 characters each, so 1500 cannot run out before the last
        // release, and unread they still fit in the ring.
        options.total = 1500;
        sim::FlowPeer peer(m(), 1, options);
        peer.start();
        const uint64_t character = com1().character_time_ns();
        for (int cycle = 0; cycle < 5; ++cycle) {
            // The extra 0 to 13332 ns makes each cycle's sending phase a different length, so the
            // requests do not all fall at the same point of a character.
            m().run_for(20 * character + cycle * 3333);
            c.ask(true);
            // An XOFF counts from when it left COM1, which is before now because ask_by_byte lets
            // time pass; an RTS change takes effect at the write itself.
            const uint64_t asked = c.xon_xoff ? last_sent() : m().now();
            m().run_for(30 * character);
            EXPECT_TRUE(peer.held());
            c.ask(false);
            const uint64_t released = c.xon_xoff ? last_sent() : m().now();
            m().run_for(30 * character);
            EXPECT_FALSE(peer.held());
            const std::vector<uint64_t> all = starts();
            EXPECT_LE(starts_in(all, asked, asked + 3 * character), 3u) << cycle;
            // Silence must last from three characters after the request until one character after
            // the release, so going on too early fails as well.
            EXPECT_EQ(starts_in(all, asked + 3 * character, released + character), 0u) << cycle;
            const auto resumed =
                std::find_if(all.begin(), all.end(), [&](uint64_t t) { return t > released; });
            // Stops here if nothing was sent after the release, since the next line dereferences
            // the iterator.
            ASSERT_NE(resumed, all.end());
            EXPECT_LE(*resumed, released + 3 * character) << cycle;
        }
        EXPECT_EQ(peer.holds(), 5u);
        EXPECT_EQ(peer.control_errors(), 0u);
        EXPECT_EQ(c.xon_xoff ? peer.xoffs() : peer.rts_drops(), 5u);
    }
}

TEST(FlowPeer, StreamAvoidsXonAndXoffOnlyUnderSoftwareFlowControl) {
    for (bool xon_xoff : {true, false}) {
        power_on();
        open_port(1, 0, 8, 0, 115200, 0);
        sim::FlowPeerOptions options;
        options.xon_xoff = xon_xoff;
        options.total = 2000;
        sim::FlowPeer peer(m(), 1, options);
        peer.start();
        // At most 4000 character times for 2000 bytes, so a stuck peer fails the check below and
        // does not hang the test. Reading every 100 characters keeps the ring from filling.
        for (int i = 0; i < 40 && !peer.finished(); ++i) {
            m().run_for(100 * com1().character_time_ns());
            while (data_waiting()) read_byte();
        }
        m().run_for(2 * com1().character_time_ns());
        ASSERT_TRUE(peer.finished());
        const std::vector<uint8_t>& stream = peer.stream();
        const auto control = std::count_if(stream.begin(), stream.end(),
                                           [](uint8_t b) { return b == XON || b == XOFF; });
        if (xon_xoff) {
            EXPECT_EQ(control, 0);
        } else {
            EXPECT_GT(control, 0);
        }
        // Back to back at the line rate: 2000 characters, no gap.
        const std::vector<uint64_t> all = starts();
        ASSERT_EQ(all.size(), 2000u);
        EXPECT_EQ(all.back() - all.front(), 1999 * com1().character_time_ns());
    }
}

TEST(FlowPeer, HearsDataApartFromControlBytesAndFlagsControlOutOfOrder) {
    power_on();
    open_port(1, 0, 8, 0, 115200, 0);
    sim::FlowPeerOptions options;
    options.xon_xoff = true;
    options.total = 0;
    sim::FlowPeer peer(m(), 1, options);
    const std::string line = std::string("ab") + char(XON) + "c" + char(XOFF) + char(XOFF) + "d";
    for (char ch : line) {
        // Written straight to the transmit register; the wait after it lets each byte leave before
        // the next is written.
        port_out(0x3F8, static_cast<uint8_t>(ch));
        m().run_for(2 * com1().character_time_ns());
    }
    EXPECT_EQ(std::string(peer.data_heard().begin(), peer.data_heard().end()), "abcd");
    EXPECT_EQ(peer.xons(), 1u);
    EXPECT_EQ(peer.xoffs(), 2u);
    EXPECT_EQ(peer.control_errors(), 2u);  // an XON with no XOFF before it, then XOFF twice
    // The last control byte was an XOFF, and the plain "d" after it does not release the peer.
    EXPECT_TRUE(peer.held());
}

TEST(FlowPeer, WaitsForDtrSendsAtItsOwnSpeedAndPadsUntilItHearsTheEnd) {
    power_on();
    sim::FlowPeerOptions options;
    options.total = 40;
    // Must equal the speed open_port sets below, or the bytes would arrive garbled.
    options.speed = 9600;
    options.wait_for_dtr = true;
    options.pad_until = "END";
    options.pad_limit = 100;
    sim::FlowPeer peer(m(), 1, options);
    peer.start();
    m().run_for(10000000);
    EXPECT_TRUE(peer.stream().empty());  // DTR is still off
    const uint64_t opened = m().now();
    open_port(1, 0, 8, 0, 9600, 0);  // raises DTR
    // Fifty characters cover the 40 of the stream and leave room for some filler.
    m().run_for(50 * com1().character_time_ns());
    ASSERT_TRUE(peer.finished());
    const std::vector<uint64_t> all = starts();
    ASSERT_GE(all.size(), 40u);
    EXPECT_GE(all.front(), opened);
    // Only the first 40 starts belong to the stream; later ones are filler.
    EXPECT_EQ(all[39] - all[0], 39 * com1().character_time_ns());
    EXPECT_GT(peer.padded(), 0u);  // no END yet
    // The receiver took the stream, then filler, and no byte was garbled.
    for (size_t i = 0; i < 40; ++i) ASSERT_EQ(read_byte(), peer.stream()[i]) << i;
    while (data_waiting()) EXPECT_EQ(read_byte(), options.pad);
    for (char c : std::string("END")) {
        port_out(0x3F8, static_cast<uint8_t>(c));
        m().run_for(2 * com1().character_time_ns());
    }
    const uint64_t padded = peer.padded();
    m().run_for(10000000);
    // About 16 characters at most have passed since the stream ended, well short of the limit of
    // 100, so it is the END that stopped the filler.
    EXPECT_EQ(peer.padded(), padded);  // it heard the end and stopped
    EXPECT_LE(padded, 100u);
}

TEST(FlowPeer, StreamOfASeedIsTheSameWhateverTheFlowControlDoes) {
    std::vector<uint8_t> streams[2];
    for (int held = 0; held < 2; ++held) {
        power_on();
        // Handshake 0 matters: under RTS/CTS a read below the low-water mark would raise RTS again
        // and undo the hold.
        open_port(1, 0, 8, 0, 115200, 0);
        sim::FlowPeerOptions options;
        options.rts_cts = true;
        options.total = 300;
        options.seed = 9;
        sim::FlowPeer peer(m(), 1, options);
        peer.start();
        for (int i = 0; i < 10; ++i) {
            // Even steps drop RTS and odd ones raise it, so the last step, 9, leaves the peer free
            // to finish.
            if (held) ask_by_rts(i % 2 == 0);
            m().run_for(40 * com1().character_time_ns());
            while (data_waiting()) read_byte();
        }
        // The held run sends in only about half of the 400 characters above, roughly 200 bytes;
        // the remaining 100 fit in this wait.
        m().run_for(200 * com1().character_time_ns());
        ASSERT_TRUE(peer.finished());
        streams[held] = peer.stream();
    }
    EXPECT_EQ(streams[0], streams[1]);
}

}  // namespace
