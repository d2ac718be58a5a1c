// TXTEST on the simulated PC against the receiving device on COM1: the
// line rate on each controller kind, every byte once and in order under
// the device's holds (CTS, XOFF, both) with no byte beyond what the rules
// allow, full duplex with XON/XOFF both ways, a device that behaves as a
// program on the layer and is busy for 300 ms, a carrier lost while held,
// and the command line.
#include "examples/txtest/txtest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "serial/serial.h"
#include "sim/crc32.h"
#include "sim/machine.h"
#include "sim/receiving_peer.h"
#include "tests/support/no_serial_port.h"

namespace {

constexpr double SPEED = 115200;  // every run's

sim::Machine& pc() { return sim::machine(); }
sim::Uart& com1() { return pc().uart(1); }

void power_on(sim::UartKind kind = sim::UartKind::Uart16450, uint64_t port_ns = 1000) {
    sim::Config config;
    config.modem_com = 0;
    config.kinds[0] = kind;
    config.costs.port_ns = port_ns;
    config.time_limit_ns = 5'000'000'000ull;
    for (sim::LineInputs& line : config.lines) line.cts = line.dsr = line.dcd = true;
    sim::power_on(config);
}

std::vector<uint8_t> txtest_stream(uint64_t count, bool xon_xoff) {
    std::vector<uint8_t> out;
    uint32_t state = txtest::STREAM_SEED;
    while (out.size() < count) out.push_back(txtest::next_stream_byte(state, xon_xoff));
    return out;
}

std::string account(const char* label, size_t count, uint32_t crc) {
    char line[48];
    snprintf(line, sizeof line, "%s %zu %08X\r\n", label, count, crc);
    return line;
}

// Runs TXTEST and checks what both ends saw: the device got TXTEST's stream
// whole and in order, TXTEST got the device's, and each printed account
// matches.  Returns the share of the line rate TXTEST's stream took.
double run_and_check(const std::string& tail, uint64_t count, bool xon_xoff,
                     const sim::ReceivingPeer& peer) {
    try {
        EXPECT_EQ(sim::run_program(txtest_main, tail), 0);
    } catch (const sim::TimeLimit&) {
        ADD_FAILURE() << "TXTEST never ended: the two ends hold each other for good";
    }
    const std::vector<uint8_t> expected = txtest_stream(count, xon_xoff);
    EXPECT_TRUE(peer.data() == expected) << "the device got " << peer.data().size() << " bytes";
    EXPECT_EQ(pc().console(),
              account("sent", count, sim::crc32(expected)) +
                  account("received", peer.stream().size(), sim::crc32(peer.stream())));
    EXPECT_EQ(serial_state.rx_dropped, 0);
    EXPECT_EQ(pc().overruns(), 0u);
    EXPECT_EQ(com1().thr_overwrites(), 0u);
    const sim::ReceivingPeerReport r = peer.report();
    EXPECT_EQ(r.beyond_rules, 0u) << "most bytes started in one hold: " << r.most_in_a_hold;
    const double span = static_cast<double>(r.last_ns - r.first_ns);
    // 10 bits a byte at the speed TXTEST was given.
    const double character_ns = 1e10 / SPEED;
    return span > 0 ? static_cast<double>(count) * character_ns / span : 0;
}

struct KindCase {
    const char* name;
    sim::UartKind kind;
};

TEST(Txtest, SendsAtTheLineRateOnEachControllerKind) {
    const KindCase cases[] = {{"8250", sim::UartKind::Uart8250},
                              {"16450", sim::UartKind::Uart16450},
                              {"16550A", sim::UartKind::Uart16550A}};
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        power_on(c.kind);
        sim::ReceivingPeer peer(pc(), 1, sim::ReceivingPeerOptions{});
        const double rate = run_and_check(" 1 115200 0 3000", 3000, false, peer);
        EXPECT_GE(rate, 0.99);
        std::printf("[ figures  ] %s: 3000 bytes at 115200 in %.4f of the line rate\n", c.name,
                    rate);
    }
}

struct HoldCase {
    const char* name;
    int handshake;
    bool cts;
    bool xoff;
};

TEST(Txtest, EveryByteOnceAndInOrderWhileTheDeviceHoldsItOff) {
    const HoldCase cases[] = {
        {"CTS", 2, true, false}, {"XOFF", 1, false, true}, {"CTS and XOFF", 3, true, true}};
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        power_on();
        sim::ReceivingPeerOptions options;
        options.rts_cts = c.cts;
        options.xon_xoff = c.xoff;
        options.hold_cts = c.cts;
        options.hold_xoff = c.xoff;
        options.hold_every = 450;
        options.hold_ns = 3'000'000;
        options.hold_seed = 11 + c.handshake;
        sim::ReceivingPeer peer(pc(), 1, options);
        run_and_check(" 1 115200 " + std::to_string(c.handshake) + " 4500", 4500, c.xoff, peer);
        EXPECT_GE(peer.report().holds, 6u);
    }
}

// Both ways at once with XON/XOFF: the device sends its own stream while
// it takes TXTEST's, each honouring the other's flow control.  With a slow
// bus (20 us a port access; the 16550A's FIFO lets the handler keep up)
// TXTEST falls behind and holds the device; the device holds TXTEST
// too (at random, or as a program on the layer that is busy for 300 ms,
// whose XON waits while TXTEST holds it, as the layer's own once did):
// whoever holds whom, neither end holds the other for good.
struct DuplexCase {
    const char* name;
    uint64_t port_ns;
    bool random_holds;
    bool busy_program;
};

TEST(Txtest, FullDuplexWithXonXoffBothWaysNeverHoldsForGood) {
    const DuplexCase cases[] = {
        {"both streams at full speed", 1000, false, false},
        {"device holds at random, TXTEST behind", 20000, true, false},
        {"device a program busy for 300 ms, TXTEST behind", 20000, false, true},
    };
    for (const DuplexCase& c : cases) {
        SCOPED_TRACE(c.name);
        power_on(sim::UartKind::Uart16550A, c.port_ns);
        sim::ReceivingPeerOptions options;
        options.xon_xoff = true;
        options.send_total = 6000;
        options.send_seed = 5;
        if (c.random_holds) {
            options.hold_xoff = true;
            options.hold_every = 800;
            options.hold_ns = 4'000'000;
        }
        if (c.busy_program) {
            options.ring = true;
            options.busy_at_ns = 400'000'000;
            options.busy_ns = 300'000'000;
            options.xon_behind_own_pause = true;
        }
        sim::ReceivingPeer peer(pc(), 1, options);
        peer.start();
        run_and_check(" 1 115200 1 6000", 6000, true, peer);
        EXPECT_TRUE(peer.finished_sending());
        std::printf("[ figures  ] %s: XOFF/XON heard %llu/%llu, device holds %llu, %llu ms\n",
                    c.name, static_cast<unsigned long long>(peer.report().xoffs_heard),
                    static_cast<unsigned long long>(peer.report().xons_heard),
                    static_cast<unsigned long long>(peer.report().holds),
                    static_cast<unsigned long long>(pc().now() / 1000000));
    }
}

TEST(Txtest, CarrierLostWhileHeldEndsTheSend) {
    power_on();
    sim::ReceivingPeerOptions options;
    options.rts_cts = true;
    sim::ReceivingPeer peer(pc(), 1, options);
    // CTS goes once 1000 bytes have come, the carrier 10 ms later.
    uint64_t lost_at = 0;
    std::function<void()> watch = [&] {
        if (peer.data().size() < 1000) {
            pc().at(pc().now() + 20'000, watch);
            return;
        }
        com1().set_cts(false);
        lost_at = pc().now() + 10'000'000;
        pc().at(lost_at, [] { com1().set_dcd(false); });
    };
    pc().at(0, watch);
    EXPECT_EQ(sim::run_program(txtest_main, " 1 115200 2 5000"), 0);
    EXPECT_EQ(pc().console(), "CARRIER LOST\r\n");
    EXPECT_GE(peer.data().size(), 1000u);
    EXPECT_LE(peer.data().size(), 1002u);         // the byte in THR at most after the one shifting
    EXPECT_LT(pc().now(), lost_at + 10'000'000);  // the next check point ends the send
    EXPECT_EQ(com1().mcr() & 0x01, 0);            // the port was given back: DTR as found
}

// Nothing answers at the port's address: TXTEST says so on one line and
// ends at once with errorlevel 1, after the one read that told it, instead
// of sending its count into nothing and printing it as sent.
TEST(Txtest, NoControllerAtThePortIsSaidAtOnce) {
    expect_no_serial_port_said_at_once("TXTEST", txtest_main, "115200 2 100");
}

TEST(Txtest, WrongCommandLinesGiveTheUsageAndErrorlevelOne) {
    const char* bad[] = {"",
                         " 1 115200 2",
                         " 1 115200 2 100 5",
                         " 5 115200 2 100",
                         " 1 49 2 100",
                         " 1 115201 2 100",
                         " 1 115200 4 100",
                         " 1 115200 2 -1",
                         " 1 115200 2 2147483648"};
    for (const char* tail : bad) {
        SCOPED_TRACE(tail);
        power_on();
        EXPECT_EQ(sim::run_program(txtest_main, tail), 1);
        EXPECT_EQ(pc().console(), "Usage: TXTEST port speed handshake count\r\n");
        EXPECT_EQ(com1().mcr(), 0);  // the port never opened
    }
}

}  // namespace
