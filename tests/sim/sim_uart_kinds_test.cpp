// The simulated controller kinds (8250, 16450, 16550A, 16550, none), the
// 16550A's FIFO, the states an earlier program leaves, the resident
// handler, and bytes sent at another speed.
#include <gtest/gtest.h>

#include <string>

#include "hw/platform.h"
#include "sim/machine.h"

namespace {

// Checks how the simulated COM1 behaves for each controller kind, both through port reads and
// writes and through the simulator's own accessors. Each test powers the one shared machine on
// first, with no modem attached, then writes registers or feeds bytes in from the line. Time is
// virtual, so land_all or run_for has to move the clock before a byte's arrival or departure can
// be checked. Reading a port can change what is pending, which makes the order of the checks part
// of each test.
constexpr uint16_t COM1 = 0x3F8;

sim::Machine& pc() { return sim::machine(); }
sim::Uart& com1() { return pc().uart(1); }

void power_on(sim::UartKind kind, const sim::LeftState& left = {}) {
    sim::Config config;
    config.modem_com = 0;
    config.kinds[0] = kind;
    config.left[0] = left;
    sim::power_on(config);
}

// Lets the bytes sent into COM1 land, plus `extra` character times.
void land_all(unsigned extra = 1) {
    // The wait is counted from when the receiver falls idle, so it grows with the number of bytes
    // queued; `extra` then adds whole character times at the current divisor and format.
    pc().run_for(com1().receive_idle_at() - pc().now() + extra * com1().character_time_ns());
}

TEST(SimUartKinds, ScratchRegisterAndIirBitsByKind) {
    // Offset 2 is IIR when read and FCR when written. The top two IIR bits tell the kinds apart
    // once FCR bit 0 is set: both on for the 16550A, only bit 7 for the 16550, neither on the
    // kinds without a FIFO.
    struct Case {
        sim::UartKind kind;
        uint8_t scratch;        // after writing 0x5A
        uint8_t iir;            // at power-on
        uint8_t iir_after_fcr;  // after FCR 0x01
    } cases[] = {{sim::UartKind::Uart8250, 0xFF, 0x01, 0x01},
                 {sim::UartKind::Uart16450, 0x5A, 0x01, 0x01},
                 {sim::UartKind::Uart16550A, 0x5A, 0x01, 0xC1},
                 {sim::UartKind::Uart16550, 0x5A, 0x01, 0x81},
                 {sim::UartKind::Absent, 0xFF, 0xFF, 0xFF}};
    for (const Case& c : cases) {
        power_on(c.kind);
        port_out(COM1 + 7, 0x5A);
        EXPECT_EQ(port_in(COM1 + 7), c.scratch);
        EXPECT_EQ(port_in(COM1 + 2), c.iir);
        port_out(COM1 + 2, 0x01);
        EXPECT_EQ(port_in(COM1 + 2), c.iir_after_fcr);
    }
}

TEST(SimUartKinds, NoControllerReadsFfEverywhereAndNeverInterrupts) {
    power_on(sim::UartKind::Absent);
    // OUT2 and all four interrupt enables are set first; otherwise a silent interrupt line would
    // prove nothing about the missing controller.
    port_out(COM1 + 4, 0x0B);
    port_out(COM1 + 1, 0x0F);
    for (uint16_t offset = 0; offset < 8; ++offset) EXPECT_EQ(port_in(COM1 + offset), 0xFF);
    com1().send("x");
    land_all();
    EXPECT_FALSE(com1().irq_request());
    EXPECT_EQ(pc().uart(2).lcr(), 0x00);  // the other ports are there
}

struct TriggerCase {
    uint8_t fcr;
    size_t trigger;
};

TEST(SimUartKinds, FifoInterruptsAtItsTriggerLevelAndOnTheCharacterTimeout) {
    // FCR bits 7 and 6 choose the level and bit 0 turns the FIFO on: 0x81 has 10 in the top bits,
    // which gives 8.
    const TriggerCase cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
    for (const TriggerCase& c : cases) {
        power_on(sim::UartKind::Uart16550A);
        port_out(COM1 + 2, c.fcr);
        port_out(COM1 + 1, 0x01);
        port_out(COM1 + 4, 0x08);
        const uint64_t character = com1().character_time_ns();
        // Starts at 1 to send one byte fewer than the level: three for level 4, none for level 1.
        for (size_t i = 1; i < c.trigger; ++i) com1().send('a');
        land_all(0);
        EXPECT_FALSE(com1().interrupt_output()) << c.trigger;
        // At level 1 nothing has been sent yet, so there is no waiting byte that could time out.
        if (c.trigger > 1) {
            // Bytes below the trigger level: a timeout after four character times.
            pc().run_for(3 * character);
            EXPECT_FALSE(com1().interrupt_output()) << c.trigger;
            // Five character times have now passed since the last arrival, one more than the
            // timeout needs. IIR then shows 0x0C for the timeout beside the FIFO bits 0xC0.
            pc().run_for(2 * character);
            EXPECT_EQ(port_in(COM1 + 2), 0xCC) << c.trigger;
            EXPECT_EQ(port_in(COM1 + 0), 'a');  // a read ends the timeout
            EXPECT_EQ(port_in(COM1 + 2) & 0x0F, 0x01) << c.trigger;
        }
        while (com1().unread() > 0) port_in(COM1 + 0);
        // The FIFO was drained just before, so these bytes alone reach the level exactly, and IIR
        // reports received data (0x04) rather than a timeout.
        for (size_t i = 0; i < c.trigger; ++i) com1().send('b');
        land_all(0);
        EXPECT_EQ(port_in(COM1 + 2), 0xC4) << c.trigger;
        EXPECT_EQ(com1().unread(), c.trigger);
        EXPECT_TRUE(com1().irq_request());
    }
}

TEST(SimUartKinds, FifoHoldsSixteenBytesAndSwitchingItOffEmptiesIt) {
    power_on(sim::UartKind::Uart16550A);
    port_out(COM1 + 2, 0xC1);
    // Two bytes more than the FIFO holds, so the count stays at 16 and the overrun bit comes on.
    com1().send(std::string(18, 'f'));
    land_all();
    EXPECT_EQ(com1().unread(), 16u);
    EXPECT_EQ(port_in(COM1 + 5) & 0x03, 0x03);  // data ready, overrun
    port_out(COM1 + 2, 0x00);
    EXPECT_EQ(com1().unread(), 0u);
    EXPECT_EQ(port_in(COM1 + 5) & 0x01, 0x00);
    EXPECT_EQ(port_in(COM1 + 2), 0x01);
    // Without the FIFO one byte waits, as on a 16450.
    com1().send("gh");
    land_all();
    // 'h' landed on the unread 'g'; with the FIFO still on, 'g' would have come out first.
    EXPECT_EQ(port_in(COM1 + 0), 'h');
}

TEST(SimUartKinds, TransmitFifoTakesSixteenBytes) {
    power_on(sim::UartKind::Uart16550A);
    port_out(COM1 + 2, 0x07);
    // The first byte moves straight into the idle shift register, which is why 17 writes fit into
    // a FIFO of sixteen.
    for (int i = 0; i < 17; ++i) port_out(COM1 + 0, static_cast<uint8_t>('A' + i));
    EXPECT_EQ(com1().thr_overwrites(), 0u);  // one shifting, sixteen waiting
    pc().run_for(20 * com1().character_time_ns());
    EXPECT_EQ(com1().sent().size(), 17u);
}

TEST(SimUartKinds, TransmitFifoShowsThreOnlyWhenEmptyAndSendsBackToBack) {
    power_on(sim::UartKind::Uart16550A);
    port_out(COM1 + 3, 0x03);  // 8N1
    port_out(COM1 + 2, 0x07);
    const uint64_t t0 = pc().now();
    // Read after LCR is set, because the character time depends on the line format.
    const uint64_t character = com1().character_time_ns();
    for (int i = 0; i < 17; ++i) port_out(COM1 + 0, static_cast<uint8_t>('A' + i));
    struct Point {
        uint64_t at;  // character times after the writes
        uint8_t lsr;  // THRE and TEMT
    } points[] = {{0, 0x00}, {1, 0x00}, {15, 0x00}, {16, 0x20}, {17, 0x60}};
    for (const Point& p : points) {
        // Samples in the middle of a character, away from the moment the bits change. At 15.5 the
        // last byte still waits in the FIFO, at 16.5 it is shifting (THRE only), and at 17.5 it
        // has gone (THRE and TEMT).
        pc().run_for(t0 + p.at * character + character / 2 - pc().now());
        EXPECT_EQ(com1().lsr() & 0x60, p.lsr) << p.at << " character times";
    }
    // Each byte starts as the one before leaves the shift register.
    ASSERT_EQ(com1().sent().size(), 17u);
    for (size_t i = 0; i < 17; ++i) {
        EXPECT_EQ(com1().sent()[i].byte, 'A' + i);
        EXPECT_NEAR(static_cast<double>(com1().sent()[i].time_ns - t0),
                    static_cast<double>((i + 1) * character), 1000.0);
    }
}

TEST(SimUartKinds, LeftStateIsThereAtPowerOn) {
    power_on(sim::UartKind::Uart16550A, {0x03, 0x1B, 0x81, "abc"});
    EXPECT_EQ(com1().ier(), 0x03);
    EXPECT_EQ(com1().mcr(), 0x1B);
    EXPECT_TRUE(com1().fifo_on());
    EXPECT_EQ(com1().fifo_trigger(), 8);
    EXPECT_EQ(com1().unread(), 3u);
    // Three bytes are below the trigger level of 8, so received data does not hide the THRE
    // source. This must be the first port access, as the trace count below expects just this read
    // and the next one.
    EXPECT_EQ(port_in(COM1 + 2), 0xC2);  // THRE pending, FIFO bits
    EXPECT_EQ(port_in(COM1 + 0), 'a');
    EXPECT_TRUE(pc().trace().events().size() == 2);  // nothing traced before the program

    // Another speed and format: LCR and the divisor latch as left.
    sim::LeftState format;
    format.lcr = 0x1E;
    format.divisor = 96;
    power_on(sim::UartKind::Uart16450, format);
    EXPECT_EQ(port_in(COM1 + 3), 0x1E);
    // Same format with DLAB added, so offsets 0 and 1 now read the divisor latch.
    port_out(COM1 + 3, 0x9E);
    EXPECT_EQ(port_in(COM1 + 0), 96);
    EXPECT_EQ(port_in(COM1 + 1), 0);
    // 0x1E is 1 start, 7 data, 1 parity and 2 stop bits, 11 in all; at divisor 96 (1200 bit/s)
    // that makes 9,166,666 ns.
    EXPECT_EQ(com1().character_time_ns(), 11u * 96 * 1000000000ull / 115200);
}

TEST(SimUartKinds, ChangingTheDivisorUnderAByteOnItsWayGarblesIt) {
    power_on(sim::UartKind::Uart16450);
    port_out(COM1 + 3, 0x03);
    port_out(COM1 + 0, 'x');
    port_out(COM1 + 0, 'y');
    // DLAB has to be on here, or the next write to offset 0 would send a byte instead of setting
    // the divisor.
    port_out(COM1 + 3, 0x83);
    port_out(COM1 + 0, 12);  // the same divisor: nothing changes
    EXPECT_EQ(com1().tx_garbled(), 0u);
    // Halving the divisor spoils both bytes: 'x' in the shift register and 'y' still waiting in
    // THR.
    port_out(COM1 + 0, 6);
    EXPECT_EQ(com1().tx_garbled(), 2u);
}

TEST(SimUartKinds, HeldTransmitterFinishesOnlyWhenReleased) {
    power_on(sim::UartKind::Uart16450);
    port_out(COM1 + 3, 0x03);
    const uint64_t release = pc().now() + 50'000'000;
    com1().hold_transmitter_until(release);
    port_out(COM1 + 0, 'x');
    // Far longer than one character at the power-on divisor, so only the hold can explain the
    // empty line and TEMT being off.
    pc().run_for(40'000'000);
    EXPECT_TRUE(com1().sent().empty());
    EXPECT_EQ(port_in(COM1 + 5) & 0x40, 0);
    pc().run_for(20'000'000);
    ASSERT_EQ(com1().sent().size(), 1u);
    EXPECT_GE(com1().sent()[0].time_ns, release);
}

TEST(SimUartKinds, ResidentHandlerServesItsLineAndCountsWhatItTakes) {
    struct Case {
        uint8_t fcr;
        // Six bytes stay below the level of 14 that 0xC1 sets, so the handler gets them only
        // through the character timeout.
        const char* bytes;
    } cases[] = {{0x00, "abc"}, {0xC1, "abcdef"}, {0x01, "xy"}};
    for (const Case& c : cases) {
        sim::Config config;
        config.modem_com = 0;
        config.kinds[0] = sim::UartKind::Uart16550A;
        config.left[0] = {0x01, 0x08, c.fcr, ""};
        config.resident_vector = 0x0C;
        // Bit 4 is clear in 0xA8, which leaves IRQ 4 unmasked; vector 0x0C is where that line
        // arrives.
        config.power_on_imr = 0xA8;
        sim::power_on(config);
        com1().send(c.bytes);
        land_all(8);  // the FIFO's timeout included
        // The braces turn the byte into an int, so a failure prints a number and not a character.
        EXPECT_EQ(pc().resident_bytes(), std::string(c.bytes).size()) << int{c.fcr};
        EXPECT_GE(pc().resident_interrupts(), 1u);
        EXPECT_EQ(pc().interrupts_taken(), 0u);  // not the program's handler
        EXPECT_FALSE(com1().interrupt_output());
        EXPECT_EQ(pc().pic().isr(), 0);  // it sent its EOI
    }
}

TEST(SimUartKinds, ByteSentAtAnotherSpeedLandsGarbledWithAFramingError) {
    struct Case {
        uint64_t character_ns;  // the sender's; the controller is at 9600 (1042 us)
        bool garbled;
    } cases[] = {{0, false}, {1041667, false}, {1070000, false}, {1100000, true}, {86806, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.character_ns);
        power_on(sim::UartKind::Uart16450);
        port_out(COM1 + 3, 0x03);  // 8N1 at the power-on divisor
        com1().send_at(0, 'A', c.character_ns);
        land_all();
        // Compares two truth values, so the clean cases must also arrive intact and without a
        // framing error.
        EXPECT_EQ(com1().rbr() != 'A', c.garbled);
        EXPECT_EQ((port_in(COM1 + 5) & 0x08) != 0, c.garbled);
    }
}

}  // namespace
