// The serial port layer's core against the simulated PC: the register
// orders of open and close, the port table, line format and divisor, the
// receive interrupt with its ring and flow control, and transmit_byte's
// waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "serial/serial.h"
#include "sim/machine.h"

namespace {

using Lines = std::vector<std::string>;

// A machine with nothing on the serial lines but what the test sets: no
// modem, CTS on, DCD as asked.
class SerialCore : public ::testing::Test {
protected:
    void power_on(bool carrier = true, bool cts = true) {
        sim::Config config;
        config.modem_com = 0;
        for (sim::LineInputs& line : config.lines) {
            line.cts = cts;
            line.dsr = true;
            line.dcd = carrier;
        }
        sim::power_on(config);
    }
    void SetUp() override { power_on(); }

    sim::Machine& pc() { return sim::machine(); }
    sim::Uart& com1() { return pc().uart(1); }
    SerialState& state() { return serial_state; }

    // Register accesses, vector calls and the interrupt flag, from `from` on.
    Lines accesses(size_t from = 0) {
        Lines all = pc().trace().bodies({sim::Kind::In, sim::Kind::Out, sim::Kind::GetVec,
                                         sim::Kind::SetVec, sim::Kind::Cli, sim::Kind::Sti});
        return Lines(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    }
    size_t mark() { return accesses().size(); }

    // Bytes arrive in COM1's receiver back to back; time passes until all
    // have landed and been served.
    void receive(const std::string& bytes) {
        com1().send(bytes);
        pc().run_for(com1().receive_idle_at() - pc().now() + com1().character_time_ns());
    }
    void receive_count(int count, char byte = 'x') { receive(std::string(count, byte)); }

    // Bytes that left COM1 on the line.
    std::string sent() {
        std::string out;
        for (const sim::LineByte& b : com1().sent()) out += static_cast<char>(b.byte);
        return out;
    }
};

TEST_F(SerialCore, OpenWritesTheDocumentedSequenceForCom1At2400) {
    open_port(1, 0, 8, 0, 2400, 0);
    // IIR first (is there a controller, is its FIFO on), then the FIFO
    // setting, which a 16450 takes nowhere; IER and the reads that clear old
    // conditions come before OUT2 and the line let an interrupt through (the
    // IIR read shows no FIFO); a last RBR read after the EOI.
    const Lines expected = {
        "in 3fa 01",  "out 3fa 07", "in 3fb 00",  "out 3fb 83", "in 3f8 0c",  "in 3f9 00",
        "out 3f8 30", "out 3f9 00", "out 3fb 03", "in 3f9 00",  "out 3f9 01", "in 3f8 00",
        "in 3fa 01",  "in 3fd 60",  "in 3fe b0",  "getvec 0c",  "setvec 0c",  "in 3fc 00",
        "in 3fc 00",  "out 3fc 0b", "cli",        "in 21 b8",   "out 21 a8",  "sti",
        "out 20 20",  "in 3f8 00",
    };
    EXPECT_EQ(accesses(), expected);
    EXPECT_EQ(pc().vector(0x0C).segment, sim::Machine::program_entry().segment);
    EXPECT_EQ(pc().vector(0x0C).offset, sim::Machine::program_entry().offset);
    EXPECT_EQ(com1().mcr(), 0x0B);
    EXPECT_EQ(com1().ier(), 0x01);
    EXPECT_EQ(com1().divisor(), 48);
}

struct PortCase {
    int16_t port;
    int16_t irq;
    uint16_t base;
    uint8_t vector;
    uint8_t mask;
};

class PortTable : public SerialCore, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortTable, OpenHooksTheLineAndStoresTheRegisters) {
    const PortCase c = GetParam();
    open_port(c.port, c.irq, 8, 0, 0, 0);
    EXPECT_EQ(state().base_port, c.base);
    EXPECT_EQ(state().vector_number, c.vector);
    EXPECT_EQ(state().irq_mask, c.mask);
    const unsigned expected[] = {c.base,      c.base,      c.base,      c.base + 1u, c.base + 1u,
                                 c.base + 2u, c.base + 3u, c.base + 4u, c.base + 5u, c.base + 6u};
    const unsigned actual[] = {state().rbr_port, state().thr_port(), state().dll_port(),
                               state().ier_port, state().dlm_port(), state().iir_port,
                               state().lcr_port, state().mcr_port,   state().lsr_port,
                               state().msr_port};
    for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i)
        EXPECT_EQ(actual[i], expected[i]);
    const Lines all = accesses();
    char vec[16];
    snprintf(vec, sizeof vec, "setvec %02x", c.vector);
    EXPECT_NE(std::find(all.begin(), all.end(), vec), all.end());
    char imr[16];
    snprintf(imr, sizeof imr, "out 21 %02x", 0xB8 & ~c.mask);
    EXPECT_NE(std::find(all.begin(), all.end(), imr), all.end());
}

// "Com1Irq0", "Base3F8Irq4": the port as given and the line asked for.
std::string port_case_name(const ::testing::TestParamInfo<PortCase>& info) {
    char name[32];
    const PortCase& c = info.param;
    if (c.port >= 1 && c.port <= 4) {
        snprintf(name, sizeof name, "Com%dIrq%d", c.port, c.irq);
    } else {
        snprintf(name, sizeof name, "Base%03XIrq%d", static_cast<unsigned>(c.port), c.irq);
    }
    return name;
}

// The value as ctest shows it: the same short name.
void PrintTo(const PortCase& c, std::ostream* os) {
    *os << port_case_name(::testing::TestParamInfo<PortCase>(c, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PortTable,
    ::testing::Values(PortCase{1, 0, 0x3F8, 0x0C, 0x10}, PortCase{2, 0, 0x2F8, 0x0B, 0x08},
                      PortCase{3, 0, 0x3E8, 0x0C, 0x10}, PortCase{4, 0, 0x2E8, 0x0B, 0x08},
                      PortCase{1, 3, 0x3F8, 0x0B, 0x08}, PortCase{0x3F8, 4, 0x3F8, 0x0C, 0x10},
                      PortCase{0x2F8, 3, 0x2F8, 0x0B, 0x08}),
    port_case_name);

TEST_F(SerialCore, PortZeroSwitchesTheLayerOffAndTouchesNothing) {
    open_port(0, 0, 8, 0, 9600, 3);
    EXPECT_EQ(state().enabled, 0);
    EXPECT_EQ(state().xon_xoff, 0);
    EXPECT_EQ(state().rts_cts, 0);
    EXPECT_EQ(transmit_byte('A'), 1);
    EXPECT_EQ(carrier_absent(), 0);
    close_port();
    EXPECT_TRUE(accesses().empty());
    EXPECT_TRUE(sent().empty());
}

TEST_F(SerialCore, LaterOpenAfterPortZeroStaysDisabled) {
    open_port(0, 0, 8, 0, 0, 0);
    open_port(1, 0, 8, 0, 0, 0);
    const size_t from = mark();
    EXPECT_EQ(transmit_byte('A'), 1);
    EXPECT_EQ(carrier_absent(), 0);
    EXPECT_TRUE(accesses(from).empty());
    EXPECT_EQ(pc().vector(0x0C).offset, sim::Machine::program_entry().offset);
}

TEST_F(SerialCore, SpeedZeroLeavesLineFormatAndDivisorAlone) {
    open_port(1, 0, 7, 2, 0, 0);
    close_port();
    for (const std::string& line : accesses()) {
        EXPECT_EQ(line.find(" 3fb"), std::string::npos) << line;  // LCR
    }
    EXPECT_EQ(com1().lcr(), 0x00);
    EXPECT_EQ(com1().divisor(), 12);
}

struct FormatCase {
    int16_t data_bits;
    int16_t parity;
    uint8_t with_dlab;
};

TEST_F(SerialCore, LineFormatFollowsDataBitsAndParityCodes) {
    const FormatCase cases[] = {
        {8, 0, 0x83},  {7, 2, 0x9A},     {8, 1, 0x8B}, {5, 0, 0x80}, {6, 3, 0x99},
        {7, 4, 0xA2},  {8, 5, 0xAB},     {8, 6, 0xB3}, {8, 7, 0xBB}, {8, 9, 0x8B},
        {8, 10, 0x93}, {0x108, 0, 0x83}, {9, 0, 0x80},
    };
    for (const FormatCase& c : cases) {
        power_on();
        open_port(1, 0, c.data_bits, c.parity, 9600, 0);
        const Lines all = accesses();
        char first[16], second[16];
        snprintf(first, sizeof first, "out 3fb %02x", c.with_dlab);
        snprintf(second, sizeof second, "out 3fb %02x", c.with_dlab & 0x7F);
        ASSERT_GE(all.size(), 9u);  // after the IIR read and the FIFO setting
        EXPECT_EQ(all[3], first) << c.data_bits << "/" << c.parity;
        EXPECT_EQ(all[8], second) << c.data_bits << "/" << c.parity;
        EXPECT_EQ(com1().lcr(), c.with_dlab & 0x7F);
    }
}

struct DivisorCase {
    int32_t speed;
    uint16_t divisor;
};

TEST_F(SerialCore, DivisorIsTheClockOverTheSpeedInSixteenBits) {
    const DivisorCase cases[] = {
        {300, 384}, {9600, 12},           {38400, 3}, {115200, 1}, {110, 1047},
        {75, 1536}, {1, 0xC200},          {2400, 48}, {115201, 0}, {2147483647, 0},
        {-1, 0},    {-2147483647 - 1, 0}, {57600, 2},
    };
    for (const DivisorCase& c : cases) {
        EXPECT_EQ(speed_divisor(c.speed), c.divisor) << c.speed;
        power_on();
        open_port(1, 0, 8, 0, c.speed, 0);
        const Lines all = accesses();
        char low[16], high[16];
        snprintf(low, sizeof low, "out 3f8 %02x", c.divisor & 0xFF);
        snprintf(high, sizeof high, "out 3f9 %02x", c.divisor >> 8);
        EXPECT_EQ(all[6], low) << c.speed;  // after the IIR read and the FIFO setting
        EXPECT_EQ(all[7], high) << c.speed;
        EXPECT_EQ(state().saved_speed, c.speed);
    }
}

TEST_F(SerialCore, DefaultIfZeroTakesTheFallbackOnlyForZero) {
    EXPECT_EQ(default_if_zero(0, 4), 4);
    EXPECT_EQ(default_if_zero(3, 4), 3);
    EXPECT_EQ(default_if_zero(-1, 4), -1);
}

struct HandshakeCase {
    int16_t handshake;
    int16_t xon_xoff;
    int16_t rts_cts;
};

TEST_F(SerialCore, HandshakeSetsTheFlowControlFlagsOfEachOpen) {
    const HandshakeCase cases[] = {{0, 0, 0}, {1, 1, 0},  {2, 0, 1},
                                   {3, 1, 1}, {-1, 1, 1}, {7, 1, 1}};
    for (const HandshakeCase& c : cases) {
        power_on();
        open_port(1, 0, 8, 0, 0, c.handshake);
        EXPECT_EQ(state().xon_xoff, c.xon_xoff) << c.handshake;
        EXPECT_EQ(state().rts_cts, c.rts_cts) << c.handshake;
        close_port();
        // The next open, after both handshakes, has only its own.
        open_port(1, 0, 8, 0, 0, 3);
        close_port();
        open_port(1, 0, 8, 0, 0, c.handshake);
        EXPECT_EQ(state().xon_xoff, c.xon_xoff) << c.handshake;
        EXPECT_EQ(state().rts_cts, c.rts_cts) << c.handshake;
    }
}

// Each open is a session of its own: nothing of the last one holds it.
TEST_F(SerialCore, SecondOpenStartsCleanWhateverTheFirstLeft) {
    struct Case {
        const char* name;
        std::function<void()> first;   // the first session, closed after it
        std::function<void()> second;  // the second, opened as it needs
    } cases[] = {
        {"software flow control of the first", [] { open_port(1, 0, 8, 0, 115200, 1); },
         [this] {
             // Binary data with 0x11 and 0x13 in it reaches the ring whole.
             open_port(1, 0, 8, 0, 115200, 0);
             receive("\x11z\x13");
             EXPECT_EQ(state().rx_count, 3);
             EXPECT_EQ(state().xon_xoff, 0);
         }},
        {"hardware flow control of the first", [] { open_port(1, 0, 8, 0, 115200, 2); },
         [this] {
             open_port(1, 0, 8, 0, 115200, 0);
             receive_count(RX_HIGH_WATER + 10);
             EXPECT_TRUE(com1().rts_out());
             EXPECT_EQ(state().rts_cts, 0);
         }},
        {"a peer's XOFF in the first",
         [this] {
             open_port(1, 0, 8, 0, 115200, 1);
             receive("\x13");
         },
         [this] {
             open_port(1, 0, 8, 0, 115200, 1);
             EXPECT_EQ(transmit_byte('g'), 1);  // not held: no XON is coming
             pc().run_for(2 * com1().character_time_ns());
             EXPECT_EQ(sent(), "g");
         }},
        {"our XOFF in the first",
         [this] {
             open_port(1, 0, 8, 0, 115200, 1);
             receive_count(RX_HIGH_WATER + 1);
             pc().run_for(2 * com1().character_time_ns());
             EXPECT_EQ(sent(), "\x13");
         },
         [this] {
             // The ring is still full (open leaves it): the next byte holds
             // the new session's peer.
             open_port(1, 0, 8, 0, 115200, 1);
             receive_count(1);
             pc().run_for(2 * com1().character_time_ns());
             EXPECT_EQ(sent(), "\x13\x13");
         }},
        {"the speed of the first", [] { open_port(1, 0, 8, 0, 2400, 0); },
         [this] {
             // Another program sets 9600 between the two; the second open
             // keeps the speed, and so does its close.
             port_out(0x3FB, 0x83);
             port_out(0x3F8, 12);
             port_out(0x3FB, 0x03);
             open_port(1, 0, 8, 0, 0, 0);
             const size_t from = mark();
             close_port();
             for (const std::string& line : accesses(from)) {
                 EXPECT_EQ(line.find(" 3fb"), std::string::npos) << line;
             }
             EXPECT_EQ(com1().divisor(), 12);
             EXPECT_EQ(state().saved_speed, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No carrier: a wait that would hold transmit_byte gives up at once.
        power_on(/*carrier=*/false);
        c.first();
        close_port();
        c.second();
    }
}

TEST_F(SerialCore, CloseMasksTheLineGivesTheVectorBackAndRestoresRegisters) {
    const FarAddress before = pc().vector(0x0C);
    open_port(1, 0, 8, 0, 9600, 0);
    const size_t from = mark();
    close_port();
    // Masked first; the transmitter is empty (TEMT); the IMR bit goes back
    // as found last (here: masked, as the BIOS left line 4).
    // The FIFO as found, off (a 16450 takes it nowhere).
    const Lines expected = {"cli",        "in 21 a8",   "out 21 b8",  "sti",        "in 3fd 60",
                            "setvec 0c",  "out 3f9 00", "out 3fc 00", "out 3fb 80", "out 3f8 0c",
                            "out 3f9 00", "out 3fb 00", "out 3fa 00", "cli",        "in 21 b8",
                            "out 21 b8",  "sti"};
    EXPECT_EQ(accesses(from), expected);
    EXPECT_EQ(pc().vector(0x0C).segment, before.segment);
    EXPECT_EQ(pc().vector(0x0C).offset, before.offset);
    EXPECT_EQ(com1().mcr(), 0x00);
    EXPECT_EQ(com1().ier(), 0x00);
    EXPECT_EQ(com1().lcr(), 0x00);
    EXPECT_EQ(com1().divisor(), 12);

    // A second close repeats the same writes (the IMR now reads masked).
    Lines repeated = expected;
    repeated[1] = "in 21 b8";
    const size_t again = mark();
    close_port();
    EXPECT_EQ(accesses(again), repeated);
}

TEST_F(SerialCore, CloseGivesTheLineItsImrBitBackAsFound) {
    struct Case {
        int16_t port;
        uint8_t imr;
    } cases[] = {{1, 0x00}, {1, 0xB8}, {1, 0xA8}, {1, 0xFF}, {2, 0xB0}, {2, 0xF7}, {4, 0x00}};
    for (const Case& c : cases) {
        sim::Config config;
        config.modem_com = 0;
        config.power_on_imr = c.imr;
        sim::power_on(config);
        open_port(c.port, 0, 8, 0, 0, 0);
        EXPECT_EQ(pc().pic().imr() & state().irq_mask, 0) << int{c.imr};
        close_port();
        EXPECT_EQ(pc().pic().imr(), c.imr) << int{c.imr};
        close_port();  // a second close changes nothing more
        EXPECT_EQ(pc().pic().imr(), c.imr) << int{c.imr};
    }
}

TEST_F(SerialCore, CloseWithoutAConfiguredPortTouchesNothing) {
    close_port();
    open_port(0, 0, 8, 0, 9600, 0);
    close_port();
    EXPECT_TRUE(accesses().empty());
}

TEST_F(SerialCore, ReceivedBytesLandInTheRingInOrder) {
    open_port(1, 0, 8, 0, 115200, 0);
    receive("hello");
    EXPECT_EQ(state().rx_count, 5);
    EXPECT_EQ(state().rx_head, 5);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(const_cast<uint8_t*>(state().rx_buffer)), 5),
        "hello");
    // Each byte is one interrupt: EOI first, then RBR read while LSR shows
    // data, and LSR once more.
    const Lines handler =
        pc().trace().bodies({sim::Kind::Irq, sim::Kind::Iret, sim::Kind::In, sim::Kind::Out});
    auto irq = std::find(handler.begin(), handler.end(), "irq 0c");
    ASSERT_NE(irq, handler.end());
    EXPECT_EQ(Lines(irq, irq + 6),
              (Lines{"irq 0c", "out 20 20", "in 3fd 61", "in 3f8 68", "in 3fd 60", "iret"}));
    EXPECT_EQ(pc().trace().of({sim::Kind::Irq}).size(), 5u);
}

TEST_F(SerialCore, HeadStaysAtTheEndUntilTheNextByteLandsInCellZero) {
    open_port(1, 0, 8, 0, 115200, 0);
    receive_count(RX_RING_SIZE - 1, 'a');
    EXPECT_EQ(read_byte(), 'a');  // room for two more
    EXPECT_EQ(read_byte(), 'a');
    receive("b");
    EXPECT_EQ(state().rx_head, RX_RING_SIZE);
    EXPECT_EQ(state().rx_buffer[RX_RING_SIZE - 1], 'b');
    receive("c");
    EXPECT_EQ(state().rx_head, 1);
    EXPECT_EQ(state().rx_buffer[0], 'c');
    EXPECT_EQ(state().rx_count, RX_RING_SIZE - 1);
    EXPECT_EQ(state().rx_dropped, 0);
}

TEST_F(SerialCore, FullRingDropsNewBytesAndNeverLooksEmpty) {
    open_port(1, 0, 8, 0, 115200, 0);
    std::string data;
    for (int i = 0; i < RX_RING_SIZE + 60; ++i) data += static_cast<char>('A' + i % 26);
    receive(data);
    EXPECT_EQ(state().rx_count, RX_RING_SIZE - 1);
    EXPECT_EQ(state().rx_dropped, 61);
    EXPECT_EQ(data_waiting(), 1);
    // The oldest bytes are intact and come out in order.
    for (int i = 0; i < RX_RING_SIZE - 1; ++i) {
        ASSERT_EQ(read_byte(), static_cast<uint8_t>(data[i])) << i;
    }
    EXPECT_EQ(data_waiting(), 0);
    EXPECT_EQ(state().rx_count, 0);
    // Every byte was still read from the controller: no overrun.
    EXPECT_TRUE(pc().trace().of({sim::Kind::Overrun}).empty());
}

struct FlowByteCase {
    int16_t handshake;
    std::string bytes;
    int16_t stored;
    int16_t paused_after;
};

TEST_F(SerialCore, XonXoffBytesAreConsumedOnlyWithSoftwareFlowControl) {
    const FlowByteCase cases[] = {
        {1,
         "a\x13"
         "b",
         2, 1},
        {1, "\x13\x11", 0, 0},
        {1, "\x11", 0, 0},
        {0,
         "a\x13"
         "b",
         3, 0},
        {2, "\x13\x11", 2, 0},
    };
    for (const FlowByteCase& c : cases) {
        power_on();
        open_port(1, 0, 8, 0, 115200, c.handshake);
        receive(c.bytes);
        EXPECT_EQ(state().rx_count, c.stored) << c.handshake;
        EXPECT_EQ(state().rx_head, c.stored) << c.handshake;
        EXPECT_EQ(state().tx_paused, c.paused_after) << c.handshake;
    }
}

TEST_F(SerialCore, CrossingTheHighWaterMarkSendsOneXoff) {
    open_port(1, 0, 8, 0, 115200, 1);
    receive_count(RX_HIGH_WATER);
    EXPECT_EQ(state().rx_throttled, 0);
    EXPECT_TRUE(sent().empty());
    receive_count(1);
    EXPECT_EQ(state().rx_throttled, 1);
    receive_count(100);
    pc().run_for(1000000);
    EXPECT_EQ(sent(), "\x13");
}

TEST_F(SerialCore, CrossingTheHighWaterMarkDropsRtsOnce) {
    open_port(1, 0, 8, 0, 115200, 2);
    receive_count(RX_HIGH_WATER);
    EXPECT_TRUE(com1().rts_out());
    const size_t from = mark();
    receive_count(1);
    EXPECT_FALSE(com1().rts_out());
    EXPECT_TRUE(com1().dtr_out());
    const Lines crossing = accesses(from);
    const Lines expected = {"out 20 20", "in 3fd 61", "in 3f8 78", "in 3fd 60",
                            "in 3fc 0b", "in 3fc 0b", "out 3fc 09"};
    EXPECT_EQ(crossing, expected);
    // Further bytes find RTS off and write nothing.
    const size_t later = mark();
    receive_count(3);
    for (const std::string& line : accesses(later)) EXPECT_NE(line.rfind("out 3fc", 0), 0u) << line;
    EXPECT_TRUE(sent().empty());
}

TEST_F(SerialCore, TransmitSendsWhenTheTransmitterIsEmptyWhateverTheCarrier) {
    power_on(/*carrier=*/false);
    open_port(1, 0, 8, 0, 2400, 0);
    EXPECT_EQ(transmit_byte(0x141), 1);  // low 8 bits go out
    pc().run_for(10000000);
    EXPECT_EQ(sent(), "A");
}

TEST_F(SerialCore, TransmitGivesUpOnABusyTransmitterWithoutCarrier) {
    power_on(/*carrier=*/false);
    open_port(1, 0, 8, 0, 2400, 0);
    EXPECT_EQ(transmit_byte('A'), 1);
    EXPECT_EQ(transmit_byte('B'), 1);  // THR is free while A is shifted out
    EXPECT_EQ(transmit_byte('C'), 0);  // THRE off: the wait gives up
    pc().run_for(10000000);
    EXPECT_EQ(sent(), "AB");
}

TEST_F(SerialCore, TransmitWithCarrierWatchOffWaitsForTheTransmitter) {
    power_on(/*carrier=*/false);
    open_port(1, 0, 8, 0, 2400, 0);
    set_carrier_watch(0);
    EXPECT_EQ(transmit_byte('A'), 1);
    EXPECT_EQ(transmit_byte('B'), 1);
    EXPECT_EQ(transmit_byte('C'), 1);  // waits until A is gone and B moves on
    pc().run_for(10000000);
    EXPECT_EQ(sent(), "ABC");
}

TEST_F(SerialCore, TransmitWaitsWhilePausedUntilXonArrives) {
    open_port(1, 0, 8, 0, 115200, 1);
    receive("\x13");
    ASSERT_EQ(state().tx_paused, 1);
    pc().at(pc().now() + 5000000, [this] { com1().send(XON); });
    EXPECT_EQ(transmit_byte('Z'), 1);
    EXPECT_GE(pc().now(), 5000000u);
    pc().run_for(1000000);
    EXPECT_EQ(sent(), "Z");
}

TEST_F(SerialCore, TransmitPausedWithoutCarrierGivesUp) {
    power_on(/*carrier=*/false);
    open_port(1, 0, 8, 0, 115200, 1);
    receive("\x13");
    EXPECT_EQ(transmit_byte('Z'), 0);
    pc().run_for(1000000);
    EXPECT_TRUE(sent().empty());
}

TEST_F(SerialCore, TransmitWaitsForCtsOnlyWithHardwareFlowControl) {
    power_on(/*carrier=*/true, /*cts=*/false);
    open_port(1, 0, 8, 0, 115200, 0);
    EXPECT_EQ(transmit_byte('a'), 1);  // no handshake: CTS is not looked at
    power_on(/*carrier=*/true, /*cts=*/false);
    open_port(1, 0, 8, 0, 115200, 2);
    pc().at(pc().now() + 3000000, [this] { com1().set_cts(true); });
    EXPECT_EQ(transmit_byte('b'), 1);
    EXPECT_GE(pc().now(), 3000000u);
    power_on(/*carrier=*/false, /*cts=*/false);
    open_port(1, 0, 8, 0, 115200, 2);
    EXPECT_EQ(transmit_byte('c'), 0);
}

TEST_F(SerialCore, CarrierTestsReadDcdFromTheModemStatusRegister) {
    struct Case {
        bool dcd;
        int16_t raw;
    } cases[] = {{false, 1}, {true, 0}};
    for (const Case& c : cases) {
        power_on(c.dcd);
        open_port(1, 0, 8, 0, 0, 0);
        const size_t from = mark();
        EXPECT_EQ(carrier_absent_raw(), c.raw);
        EXPECT_EQ(carrier_absent(), c.raw);
        EXPECT_EQ(accesses(from),
                  (Lines{c.dcd ? "in 3fe b0" : "in 3fe 30", c.dcd ? "in 3fe b0" : "in 3fe 30"}));
    }
}

TEST_F(SerialCore, SetCarrierWatchStoresAnyValue) {
    EXPECT_EQ(state().carrier_watch, 2);
    set_carrier_watch(-7);
    EXPECT_EQ(state().carrier_watch, -7);
}

// --- Ports as earlier programs leave them -----------------------------------

// COM1 of the given kind with what an earlier program left in it; no modem,
// CTS, DSR and DCD on.
void power_on_left(sim::UartKind kind, const sim::LeftState& left, bool carrier = true) {
    sim::Config config;
    config.modem_com = 0;
    for (sim::LineInputs& line : config.lines) line.cts = line.dsr = line.dcd = true;
    config.lines[0].dcd = carrier;
    config.kinds[0] = kind;
    config.left[0] = left;
    sim::power_on(config);
}

TEST_F(SerialCore, OpenStoresNoByteTheLineDidNotCarryWhateverIerWasLeft) {
    struct Case {
        uint8_t ier, mcr;
        const char* unread;
    } cases[] = {{0x02, 0x00, ""}, {0x02, 0x08, ""}, {0x04, 0x08, ""},  {0x08, 0x08, ""},
                 {0x0F, 0x0B, ""}, {0x0F, 0x00, ""}, {0x00, 0x00, "s"}, {0x07, 0x08, "s"}};
    for (const Case& c : cases) {
        power_on_left(sim::UartKind::Uart16450, {c.ier, c.mcr, 0x00, c.unread});
        // A line that changes meanwhile would leave a modem status condition.
        com1().set_dcd(false);
        open_port(1, 0, 8, 0, 9600, 0);
        pc().run_for(10 * com1().character_time_ns());
        EXPECT_EQ(state().rx_count, 0) << int{c.ier} << " " << int{c.mcr};
        EXPECT_TRUE(pc().trace().of({sim::Kind::Irq}).empty()) << int{c.ier};
        EXPECT_EQ(com1().ier(), 0x01);
        receive("ok");
        EXPECT_EQ(state().rx_count, 2) << int{c.ier};
        EXPECT_EQ(pc().trace().of({sim::Kind::Irq}).size(), 2u) << int{c.ier};
    }
}

struct FifoCase {
    uint8_t fcr;  // as an earlier program left it (0: FIFO off)
    const char* stale;
};

TEST_F(SerialCore, FifoIsEmptiedOfStaleBytesUsedWhileOpenAndGivenBackAsFound) {
    const FifoCase cases[] = {{0x00, ""},      {0x01, "abc"}, {0x41, ""},
                              {0x81, "12345"}, {0xC1, "xy"},  {0xC7, "q"}};
    for (const FifoCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "FCR " << int{c.fcr});
        power_on_left(sim::UartKind::Uart16550A, {0x00, 0x00, c.fcr, c.stale});
        open_port(1, 0, 8, 0, 115200, 0);
        const Lines opened = accesses();
        ASSERT_GE(opened.size(), 2u);
        EXPECT_EQ(opened[0], c.fcr ? "in 3fa c1" : "in 3fa 01");
        // On, both halves emptied, trigger level 1; the IIR read of the
        // clearing reads shows it working, so nothing switches it off.
        EXPECT_EQ(opened[1], "out 3fa 07");
        EXPECT_NE(std::find(opened.begin(), opened.end(), "in 3fa c1"), opened.end());
        EXPECT_EQ(std::count(opened.begin(), opened.end(), "out 3fa 07"), 1);
        EXPECT_EQ(std::count(opened.begin(), opened.end(), "out 3fa 00"), 0);
        EXPECT_TRUE(com1().fifo_on());
        EXPECT_EQ(com1().fifo_trigger(), 1);
        // Each byte raises its own interrupt; the stale ones are gone.
        receive("hello");
        EXPECT_EQ(pc().trace().of({sim::Kind::Irq}).size(), 5u);
        ASSERT_EQ(state().rx_count, 5);
        for (char expected : std::string("hello")) EXPECT_EQ(read_byte(), expected);
        const size_t from = mark();
        close_port();
        const Lines closed = accesses(from);
        ASSERT_GE(closed.size(), 5u);
        // After the divisor and line format, before the IMR bit: on again
        // with trigger 14 (the level that was set cannot be read), or off.
        EXPECT_EQ(closed[closed.size() - 5], c.fcr ? "out 3fa c7" : "out 3fa 00");
        EXPECT_EQ(com1().fifo_on(), c.fcr != 0);
        if (c.fcr) {
            EXPECT_EQ(com1().fifo_trigger(), 14);
        }
        EXPECT_EQ(com1().unread(), 0u);
    }
}

TEST_F(SerialCore, FifoIsUsedOnlyWhereIirShowsItWorking) {
    struct Case {
        sim::UartKind kind;
        const char* iir_after_setting;  // the IIR read among the clearing reads
        bool switched_off;              // FCR 0 right after it
        bool fifo;
    } cases[] = {
        {sim::UartKind::Uart8250, "in 3fa 01", false, false},
        {sim::UartKind::Uart16450, "in 3fa 01", false, false},
        {sim::UartKind::Uart16550, "in 3fa 81", true, false},  // bit 7 alone: broken
        {sim::UartKind::Uart16550A, "in 3fa c1", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind));
        power_on_left(c.kind, {});
        open_port(1, 0, 8, 0, 9600, 0);
        const Lines opened = accesses();
        auto iir = std::find(opened.begin() + 1, opened.end(), c.iir_after_setting);
        ASSERT_NE(iir, opened.end());
        EXPECT_EQ(*(iir + 1), c.switched_off ? "out 3fa 00" : "in 3fd 60");
        EXPECT_EQ(com1().fifo_on(), c.fifo);
        // One byte per interrupt, whatever the kind.
        receive("ok");
        EXPECT_EQ(pc().trace().of({sim::Kind::Irq}).size(), 2u);
        EXPECT_EQ(state().rx_count, 2);
        close_port();
        EXPECT_FALSE(com1().fifo_on());
    }
}

TEST_F(SerialCore, HandlerTakesEveryByteTheControllerHoldsAndNoneItDoesNot) {
    power_on_left(sim::UartKind::Uart16550A, {});
    open_port(1, 0, 8, 0, 115200, 0);
    // Eleven bytes wait in the FIFO while interrupts are held off: one
    // interrupt takes them all, in order.
    interrupts_off();
    com1().send("late bytes!");
    while (com1().in_flight() > 0) pc().run_for(com1().character_time_ns());
    const size_t from = mark();
    interrupts_on();
    EXPECT_EQ(pc().trace().of({sim::Kind::Irq}).size(), 1u);
    ASSERT_EQ(state().rx_count, 11);
    for (char expected : std::string("late bytes!")) EXPECT_EQ(read_byte(), expected);
    const Lines served = accesses(from);
    ASSERT_GE(served.size(), 25u);
    EXPECT_EQ(Lines(served.begin(), served.begin() + 4),
              (Lines{"sti", "out 20 20", "in 3fd 61", "in 3f8 6c"}));
    EXPECT_EQ(served[24], "in 3fd 60");  // eleven LSR and RBR reads, then LSR empty
    // An interrupt with nothing in the controller (a request left from
    // before) stores nothing.
    const size_t again = mark();
    receive_handler();
    EXPECT_EQ(accesses(again), (Lines{"out 20 20", "in 3fd 60"}));
    EXPECT_EQ(state().rx_count, 0);
    EXPECT_EQ(state().rx_head, 11);
}

TEST_F(SerialCore, HandlerReturnsWhenTheControllerIsGoneFromTheBus) {
    // A card pulled while the port is open: every register reads ff, LSR
    // too, whose data-ready bit then never clears.
    sim::Config config;
    config.modem_com = 0;
    config.time_limit_ns = 1000000000;  // a handler that never returns fails here
    sim::power_on(config);
    open_port(1, 0, 8, 0, 115200, 0);
    com1().reset(12, {}, sim::UartKind::Absent);
    const size_t from = mark();
    EXPECT_NO_THROW(receive_handler());
    EXPECT_EQ(accesses(from), (Lines{"out 20 20", "in 3fd ff"}));
    EXPECT_EQ(state().rx_count, 0);
    // All ones is no overrun report: interrupts that keep coming, and the
    // polls of the main line, count nothing.
    for (int i = 0; i < 3; ++i) receive_handler();
    transmit_ready();
    transmitter_empty();
    EXPECT_EQ(state().rx_overruns, 0);
}

TEST_F(SerialCore, OverrunsTheControllerReportsAreCounted) {
    struct Case {
        sim::UartKind kind;
        int sent;     // while interrupts are held off
        int kept;     // what the controller still has
        int reports;  // overrun reports in LSR
    } cases[] = {
        {sim::UartKind::Uart16450, 1, 1, 0},
        {sim::UartKind::Uart16450, 3, 1, 1},  // the last byte, the two before lost
        {sim::UartKind::Uart16550A, 16, 16, 0},
        {sim::UartKind::Uart16550A, 20, 16, 1},  // the first 16, four lost
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << ", " << c.sent);
        power_on_left(c.kind, {});
        open_port(1, 0, 8, 0, 115200, 0);
        interrupts_off();
        std::string bytes;
        for (int i = 0; i < c.sent; ++i) bytes += static_cast<char>('a' + i);
        com1().send(bytes);
        while (com1().in_flight() > 0) pc().run_for(com1().character_time_ns());
        interrupts_on();
        EXPECT_EQ(state().rx_count, c.kept);
        EXPECT_EQ(state().rx_overruns, c.reports);
        EXPECT_EQ(pc().overruns(), static_cast<uint64_t>(c.sent - c.kept));
        const char first = c.kind == sim::UartKind::Uart16450 ? bytes.back() : 'a';
        EXPECT_EQ(read_byte(), first);
    }
}

TEST_F(SerialCore, OverrunsThePollsOfTheMainLineReadAreCounted) {
    // The handler held off while three bytes reach a 16450: the report of
    // the two lost is in LSR, and a poll of the main line reads it first.
    struct Case {
        const char* name;
        std::function<int16_t()> poll;
    } cases[] = {{"transmit_ready", transmit_ready}, {"transmitter_empty", transmitter_empty}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        power_on_left(sim::UartKind::Uart16450, {});
        open_port(1, 0, 8, 0, 115200, 0);
        interrupts_off();
        com1().send("abc");
        while (com1().in_flight() > 0) pc().run_for(com1().character_time_ns());
        EXPECT_EQ(c.poll(), 1);
        EXPECT_EQ(c.poll(), 1);  // the report is read once
        interrupts_on();
        EXPECT_EQ(state().rx_count, 1);
        EXPECT_EQ(state().rx_overruns, 1);
        EXPECT_EQ(read_byte(), 'c');
    }
}

TEST_F(SerialCore, NoControllerAtTheAddressIsRecognisedAndNothingMoreTouched) {
    const int16_t handshakes[] = {0, 3};
    for (int16_t handshake : handshakes) {
        power_on_left(sim::UartKind::Absent, {});
        open_port(1, 0, 8, 0, 2400, handshake);
        EXPECT_EQ(accesses(), (Lines{"in 3fa ff"}));
        EXPECT_EQ(state().configured, 0);
        EXPECT_EQ(state().xon_xoff, 0);
        EXPECT_EQ(state().rts_cts, 0);
        close_port();
        EXPECT_EQ(accesses(), (Lines{"in 3fa ff"}));
        EXPECT_EQ(pc().pic().imr(), 0xB8);
        EXPECT_EQ(pc().vector(0x0C).offset, sim::Machine::bios_vector(0x0C).offset);
    }
}

TEST_F(SerialCore, LoopbackLeftOnIsTakenOffForGood) {
    const uint8_t left_mcr[] = {0x10, 0x18, 0x1B, 0x1F};
    for (uint8_t mcr : left_mcr) {
        power_on_left(sim::UartKind::Uart16450, {0x00, mcr, 0x00, ""}, /*carrier=*/false);
        open_port(1, 0, 8, 0, 2400, 0);
        EXPECT_EQ(com1().mcr() & 0x10, 0) << int{mcr};
        EXPECT_EQ(carrier_absent(), 1) << int{mcr};  // the line's DCD, not OUT2
        EXPECT_EQ(transmit_byte('A'), 1);
        pc().run_for(2 * com1().character_time_ns());
        EXPECT_EQ(sent(), "A") << int{mcr};
        close_port();
        EXPECT_EQ(com1().mcr(), mcr & ~0x10) << int{mcr};
    }
}

TEST_F(SerialCore, CloseLetsTheLastBytesLeaveBeforeTheDivisorChanges) {
    const int32_t speeds[] = {300, 2400, 9600, 115200};
    for (int32_t speed : speeds) {
        power_on();
        open_port(1, 0, 8, 0, speed, 0);
        set_carrier_watch(0);
        transmit_byte('o');
        transmit_byte('k');
        close_port();
        pc().run_for(4 * com1().character_time_ns());
        EXPECT_EQ(com1().tx_garbled(), 0u) << speed;
        EXPECT_EQ(sent(), "ok") << speed;
        EXPECT_EQ(com1().divisor(), 12) << speed;
    }
}

TEST_F(SerialCore, CloseGivesUpOnATransmitterThatNeverEmpties) {
    open_port(1, 0, 8, 0, 2400, 0);
    com1().hold_transmitter_until(~uint64_t{0});
    transmit_byte('x');
    const uint64_t start = pc().now();
    close_port();
    constexpr uint64_t TICK_NS = 54925494;
    EXPECT_GE(pc().now() - start, 5 * TICK_NS);
    EXPECT_LE(pc().now() - start, 6 * TICK_NS + 1000000);
    EXPECT_EQ(com1().divisor(), 12);  // restored all the same
    EXPECT_EQ(pc().pic().imr(), 0xB8);
}

TEST_F(SerialCore, HandlerWaitsForThreAboutACharacterTimeAtMostBeforeAnXoff) {
    const int32_t speeds[] = {9600, 38400, 115200};
    for (int32_t speed : speeds) {
        power_on();
        open_port(1, 0, 8, 0, speed, 1);
        const uint64_t character = com1().character_time_ns();
        // The transmitter is stuck for a while with THR full.
        com1().hold_transmitter_until(pc().now() + 4000 * character);
        port_out(0x3F8, 'a');
        port_out(0x3F8, 'b');
        receive_count(RX_HIGH_WATER + 3);
        EXPECT_LE(pc().longest_handler_ns(), 2 * character) << speed;
        EXPECT_EQ(state().rx_throttled, 0) << speed;  // the next byte tries again
        pc().run_for(4000 * character);
        receive_count(1);
        EXPECT_EQ(state().rx_throttled, 1) << speed;
        pc().run_for(4 * character);
        EXPECT_EQ(sent(), "ab\x13") << speed;
    }
}

TEST_F(SerialCore, ByteLandingAnywhereInOpenLeavesTheLineWorking) {
    // OUT2 on and the line unmasked, left with the BIOS's handler on the
    // vector (it sends EOI and does not read RBR): a byte landing while the
    // port is opened must not leave the controller's output stuck high.
    uint64_t points = 0;  // of open_port, counted on a first run
    for (uint64_t point = 0; point == 0 || point < points; ++point) {
        sim::Config config;
        config.modem_com = 0;
        for (sim::LineInputs& line : config.lines) line.cts = line.dsr = line.dcd = true;
        config.left[0] = {0x01, 0x08, 0x00, ""};
        config.power_on_imr = 0xA8;
        config.delivery = sim::Delivery::EveryPoint;
        sim::power_on(config);
        pc().arrive_at_point(point, 1, 'e');
        const uint64_t start = pc().main_points();
        open_port(1, 0, 8, 0, 9600, 0);
        if (point == 0) points = pc().main_points() - start;
        receive("ok");
        ASSERT_GE(state().rx_count, 2) << point;
        EXPECT_EQ(state().rx_buffer[state().rx_head - 1], 'k') << point;
        EXPECT_FALSE(com1().interrupt_output()) << point;
    }
}

}  // namespace
