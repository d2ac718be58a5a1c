// KAVREL on ports as real PCs leave them: for every kind of controller and
// every state an earlier program can leave behind, KAVREL prints and sends
// what it should, stores no byte the line did not carry, and gives the port,
// the line's IMR bit and the vector back as it found them (DTR on after the
// off-hook sequence; loopback off, since a modem line is never in loopback).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "hw/uart8250.h"
#include "serial/serial.h"
#include "sim/machine.h"

namespace {

const std::string CARRIER_MESSAGE = "No Carrier... Make modem busy\r\n";
const std::string OFF_HOOK = "AT\r\nATH1\r\n";

// What an earlier program left in COM1.
struct LeftCase {
    const char* name;
    sim::LeftState left;
    bool fifo;      // needs a 16550A
    bool resident;  // a resident handler owns COM1's line (IMR bit clear)
};

const LeftCase LEFT_CASES[] = {
    {"Clean", {}, false, false},
    {"IerThre", {0x02, 0x00, 0x00, ""}, false, false},
    {"IerAll", {0x0F, 0x00, 0x00, ""}, false, false},
    {"IerStatusOut2", {0x0C, 0x08, 0x00, ""}, false, false},
    {"StaleByte", {0x00, 0x00, 0x00, "q"}, false, false},
    {"Loopback", {0x00, 0x10, 0x00, ""}, false, false},
    {"LoopbackOut2", {0x01, 0x1B, 0x00, ""}, false, false},
    {"DtrRtsOut2", {0x00, 0x0B, 0x00, ""}, false, false},
    {"Fifo1Stale3", {0x00, 0x00, 0x01, "abc"}, true, false},
    {"Fifo4", {0x00, 0x00, 0x41, ""}, true, false},
    {"Fifo8IerThre", {0x02, 0x08, 0x81, "z"}, true, false},
    {"Fifo14Stale2", {0x00, 0x00, 0xC1, "xy"}, true, false},
    {"Resident", {}, false, true},
    {"ResidentFifo14", {0x00, 0x00, 0xC1, "st"}, true, true},
    {"ResidentIerAll", {0x0F, 0x00, 0x00, ""}, false, true},
};

struct KindCase {
    const char* name;
    sim::UartKind kind;
};

const KindCase KIND_CASES[] = {
    {"U8250", sim::UartKind::Uart8250},
    {"U16450", sim::UartKind::Uart16450},
    {"U16550A", sim::UartKind::Uart16550A},
};

struct RestoreCase {
    KindCase kind;
    LeftCase left;
    bool carrier;
};

std::vector<RestoreCase> restore_cases() {
    std::vector<RestoreCase> cases;
    for (const KindCase& kind : KIND_CASES) {
        for (const LeftCase& left : LEFT_CASES) {
            if (left.fifo && kind.kind != sim::UartKind::Uart16550A) continue;
            for (bool carrier : {false, true}) cases.push_back({kind, left, carrier});
        }
    }
    return cases;
}

std::string restore_name(const ::testing::TestParamInfo<RestoreCase>& info) {
    const RestoreCase& c = info.param;
    return std::string(c.kind.name) + "_" + c.left.name + (c.carrier ? "_Carrier" : "_NoCarrier");
}

// The state of COM1 and its line that KAVREL must give back.
struct PortSnapshot {
    uint8_t ier, lcr, mcr;
    uint16_t divisor;
    bool fifo_on;
    uint8_t imr;
    FarAddress vector;
};

PortSnapshot snapshot() {
    sim::Machine& pc = sim::machine();
    sim::Uart& u = pc.uart(1);
    return {u.ier(), u.lcr(), u.mcr(), u.divisor(), u.fifo_on(), pc.pic().imr(), pc.vector(0x0C)};
}

sim::Config config_for(const RestoreCase& c) {
    sim::Config config;
    config.carrier = c.carrier;
    config.kinds[0] = c.kind.kind;
    config.left[0] = c.left.left;
    if (c.left.resident) {
        config.left[0].ier |= 0x01;
        config.left[0].mcr |= 0x08;
        config.resident_vector = 0x0C;
        config.power_on_imr = 0xA8;  // line 4 unmasked
    }
    // A BBS holds DTR on during a call.
    if (c.carrier) config.left[0].mcr |= 0x01;
    return config;
}

std::string sent() {
    std::string out;
    for (const sim::LineByte& b : sim::machine().uart(1).sent()) out += static_cast<char>(b.byte);
    return out;
}

// The value as ctest shows it: the same short name.
void PrintTo(const RestoreCase& c, std::ostream* os) {
    *os << restore_name(::testing::TestParamInfo<RestoreCase>(c, 0));
}

class PortAsFound : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(PortAsFound, AfterKavrel) {
    const RestoreCase c = GetParam();
    sim::power_on(config_for(c));
    sim::Machine& pc = sim::machine();
    const PortSnapshot before = snapshot();

    EXPECT_EQ(sim::run_program(kavrel_main, " 1 2400"), 0);
    EXPECT_EQ(pc.console(), c.carrier ? "" : CARRIER_MESSAGE);
    EXPECT_EQ(sent(), c.carrier ? "" : OFF_HOOK);
    EXPECT_TRUE(pc.modem_off_hook());  // busy, or in the caller's call
    // Only bytes the line carried while the port was open reach the ring.
    EXPECT_EQ(serial_state.rx_count, static_cast<int16_t>(pc.trace().of({sim::Kind::Rx}).size()));

    const PortSnapshot after = snapshot();
    EXPECT_EQ(after.ier, before.ier);
    EXPECT_EQ(after.lcr, before.lcr);
    EXPECT_EQ(after.divisor, before.divisor);
    const uint8_t dtr = c.carrier ? 0 : uart::MCR_DTR;
    EXPECT_EQ(after.mcr, (before.mcr & ~uart::MCR_LOOP) | dtr);
    EXPECT_EQ(after.fifo_on, before.fifo_on);
    if (before.fifo_on) {
        EXPECT_EQ(pc.uart(1).fifo_trigger(), 14);
        EXPECT_EQ(pc.uart(1).unread(), 0u);
    }
    EXPECT_EQ(after.imr, before.imr);
    EXPECT_EQ(after.vector.segment, before.vector.segment);
    EXPECT_EQ(after.vector.offset, before.vector.offset);

    // The line's next owner: the resident handler takes what the peer sends
    // now, and with nobody on the line no interrupt condition is left high.
    const uint64_t taken = pc.resident_bytes();
    pc.uart(1).send("after");
    pc.run_for(pc.uart(1).receive_idle_at() - pc.now() + 10 * pc.uart(1).character_time_ns());
    if (c.left.resident) {
        EXPECT_EQ(pc.resident_bytes() - taken, 5u);
        EXPECT_FALSE(pc.uart(1).interrupt_output());
    }
}

INSTANTIATE_TEST_SUITE_P(Left, PortAsFound, ::testing::ValuesIn(restore_cases()), restore_name);

}  // namespace
