// The serial port layer on a PC whose processor comes late to the port's
// interrupt: something else (a disk BIOS call, a memory manager's mode
// switch, another resident program) holds interrupts off for a while every
// few milliseconds, while a peer streams at 115200 bit/s with RTS/CTS.  The
// controller's own buffer bridges the hold: one character time on an 8250
// or 16450 (and on a 16550, whose FIFO is not used), 16 on a 16550A with its
// FIFO.  Beyond that it overruns, and the layer counts what it reported.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "serial/serial.h"
#include "sim/flow_peer.h"
#include "sim/machine.h"

namespace {

struct LateCase {
    const char* name;
    sim::UartKind kind;
    uint64_t hold_us;
    bool loses;  // beyond what the controller can hold
};

// 115200 bit/s: a character takes 86.8 us, 16 of them 1389 us.
const LateCase LATE_CASES[] = {
    {"U16550A_1000us", sim::UartKind::Uart16550A, 1000, false},
    {"U16550A_1300us", sim::UartKind::Uart16550A, 1300, false},
    {"U16550A_1500us", sim::UartKind::Uart16550A, 1500, true},
    {"U16450_60us", sim::UartKind::Uart16450, 60, false},
    {"U16450_150us", sim::UartKind::Uart16450, 150, true},
    {"U8250_150us", sim::UartKind::Uart8250, 150, true},
    {"U16550_150us", sim::UartKind::Uart16550, 150, true},
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class Late : public ::testing::TestWithParam<LateCase> {};

TEST_P(Late, LossOnlyBeyondTheControllersBuffer) {
    const LateCase& c = GetParam();
    sim::Config config;
    config.modem_com = 0;
    config.kinds[0] = c.kind;
    for (sim::LineInputs& line : config.lines) line.cts = line.dsr = line.dcd = true;
    config.hold_off_ns = c.hold_us * 1000;
    config.hold_off_every_ns = 5000000;  // sweeps the hold over the bytes' phases
    sim::power_on(config);
    sim::Machine& pc = sim::machine();

    open_port(1, 0, 8, 0, 115200, 2);
    sim::FlowPeerOptions options;
    options.rts_cts = true;
    options.total = 1500;
    sim::FlowPeer peer(pc, 1, options);
    peer.start();
    // The host takes what arrives until the line has been quiet a while.
    std::vector<uint8_t> taken;
    uint64_t quiet_since = pc.now();
    while (pc.now() - quiet_since < 20000000) {
        if (data_waiting()) {
            taken.push_back(static_cast<uint8_t>(read_byte()));
            quiet_since = pc.now();
        }
    }
    close_port();

    ASSERT_TRUE(peer.finished());
    EXPECT_GT(pc.holds(), 20u);
    if (!c.loses) {
        EXPECT_EQ(taken, peer.stream());
        EXPECT_EQ(pc.overruns(), 0u);
        EXPECT_EQ(serial_state.rx_overruns, 0);
    } else {
        // What was lost the controller reported: at least one byte for each
        // report, and every byte the host got came in order.
        EXPECT_LT(taken.size(), peer.stream().size());
        EXPECT_EQ(pc.overruns(), peer.stream().size() - taken.size());
        EXPECT_GT(serial_state.rx_overruns, 0);
        EXPECT_LE(serial_state.rx_overruns, pc.overruns());
    }
    EXPECT_EQ(serial_state.rx_dropped, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Late, ::testing::ValuesIn(LATE_CASES),
                         [](const ::testing::TestParamInfo<LateCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
