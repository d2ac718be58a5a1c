// The receiving device of sim/receiving_peer.h: it counts the bytes a
// sender starts after a hold began beyond the two the rules allow, so a
// sender that ignores its holds is caught and one that obeys is not; and it
// sends its own stream once DTR is up.
#include "sim/receiving_peer.h"

#include <gtest/gtest.h>

#include "sim/machine.h"

namespace {

sim::Machine& pc() { return sim::machine(); }
sim::Uart& com1() { return pc().uart(1); }

void power_on() {
    sim::Config config;
    config.modem_com = 0;
    config.power_on_divisor = 1;  // 115200
    for (sim::LineInputs& line : config.lines) line.cts = line.dsr = line.dcd = true;
    sim::power_on(config);
    port_out(0x3FB, 0x03);  // 8N1
}

// Sends `count` bytes straight through THR, testing CTS before each byte
// or not at all.
void send(int count, bool obey_cts) {
    for (int i = 0; i < count; ++i) {
        while (!(port_in(0x3FD) & 0x20) || (obey_cts && !(port_in(0x3FE) & 0x10))) {
        }
        port_out(0x3F8, static_cast<uint8_t>(i));
    }
    pc().run_for(3 * com1().character_time_ns());
}

struct SenderCase {
    const char* name;
    bool obey_cts;
    bool caught;
};

TEST(ReceivingPeer, CountsBytesBeyondTheTwoAHoldAllows) {
    const SenderCase cases[] = {{"obeys CTS", true, false}, {"ignores CTS", false, true}};
    for (const SenderCase& c : cases) {
        SCOPED_TRACE(c.name);
        power_on();
        sim::ReceivingPeerOptions options;
        options.rts_cts = true;
        options.hold_cts = true;
        options.hold_every = 200;
        options.hold_ns = 2'000'000;
        sim::ReceivingPeer peer(pc(), 1, options);
        send(2000, c.obey_cts);
        const sim::ReceivingPeerReport r = peer.report();
        EXPECT_EQ(r.received, 2000u);
        EXPECT_GE(r.holds, 5u);
        EXPECT_EQ(r.beyond_rules > 0, c.caught) << r.beyond_rules;
        // A 2 ms hold at 115200 is 23 characters: a sender that goes on
        // puts about that many on the line.
        if (c.caught) {
            EXPECT_GE(r.most_in_a_hold, 20u);
        } else {
            EXPECT_LE(r.most_in_a_hold, 2u);
        }
    }
}

TEST(ReceivingPeer, OwnStreamStartsWithDtrAndHonoursRts) {
    power_on();
    sim::ReceivingPeerOptions options;
    options.rts_cts = true;
    options.send_total = 300;
    options.send_seed = 3;
    sim::ReceivingPeer peer(pc(), 1, options);
    peer.start();
    pc().run_for(50 * com1().character_time_ns());
    EXPECT_EQ(peer.report().sent, 0u);  // DTR is down
    port_out(0x3FC, 0x09);              // DTR and OUT2, RTS off
    pc().run_for(50 * com1().character_time_ns());
    EXPECT_EQ(peer.report().sent, 0u);  // held by RTS
    port_out(0x3FC, 0x0B);
    pc().run_for(400 * com1().character_time_ns());
    EXPECT_TRUE(peer.finished_sending());
    EXPECT_EQ(peer.stream(), sim::ReceivingPeer::seeded_stream(3, 300, false));
}

}  // namespace
