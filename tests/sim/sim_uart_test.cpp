// The simulated 8250/16450: register access, timing and status bits that the
// serial port layer's tests rely on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/platform.h"
#include "sim/machine.h"

namespace {

constexpr uint16_t COM1 = 0x3F8;

sim::Uart& com1() { return sim::machine().uart(1); }

// Lets the clock run to `time_ns` (never backwards).
void run_until(uint64_t time_ns) {
    sim::Machine& m = sim::machine();
    if (time_ns > m.now()) m.run_for(time_ns - m.now());
}

// Sets COM1's divisor and line format through the registers.
void program_line(uint16_t divisor, uint8_t lcr) {
    port_out(COM1 + 3, 0x80);
    port_out(COM1 + 0, static_cast<uint8_t>(divisor & 0xFF));
    port_out(COM1 + 1, static_cast<uint8_t>(divisor >> 8));
    port_out(COM1 + 3, lcr);
}

class SimUart : public ::testing::Test {
protected:
    void SetUp() override { sim::power_on(config_for_test()); }
    static sim::Config config_for_test() {
        sim::Config config;
        config.modem_com = 0;  // a bare line: nothing answers
        return config;
    }
};

TEST_F(SimUart, DlabSwitchesOffsetsZeroAndOneToTheDivisorLatch) {
    port_out(COM1 + 3, 0x80);
    EXPECT_EQ(port_in(COM1 + 0), 12);  // the power-on divisor
    EXPECT_EQ(port_in(COM1 + 1), 0);
    port_out(COM1 + 0, 0x30);
    port_out(COM1 + 1, 0x01);
    EXPECT_EQ(com1().divisor(), 0x0130);
    EXPECT_EQ(com1().ier(), 0);  // the DLM write did not reach IER
    sim::machine().run_for(100'000'000);
    EXPECT_TRUE(com1().sent().empty());  // the DLL write sent nothing

    port_out(COM1 + 3, 0x03);
    EXPECT_EQ(port_in(COM1 + 1), 0);  // IER again
    port_out(COM1 + 1, 0x05);
    EXPECT_EQ(port_in(COM1 + 1), 0x05);
    port_out(COM1 + 0, 'A');
    EXPECT_EQ(com1().divisor(), 0x0130);
    run_until(sim::machine().now() + 1'000'000'000);
    ASSERT_EQ(com1().sent().size(), 1u);
    EXPECT_EQ(com1().sent()[0].byte, 'A');

    port_out(COM1 + 3, 0x83);
    EXPECT_EQ(port_in(COM1 + 0), 0x30);
    EXPECT_EQ(port_in(COM1 + 1), 0x01);
}

struct CharacterCase {
    const char* name;
    uint16_t divisor;
    uint8_t lcr;
    uint64_t character_ns;  // bits per character * divisor / 115200 s
};

const CharacterCase CHARACTER_CASES[] = {
    {"2400 8N1", 48, 0x03, 4'166'666},
    {"9600 8N1", 12, 0x03, 1'041'666},
    {"115200 8N1", 1, 0x03, 86'805},
    {"300 7E2", 384, 0x1E, 36'666'666},  // 1 + 7 + 1 + 2 bits
    {"115200 5N1.5", 1, 0x04, 65'104},   // 1 + 5 + 1.5 bits
    {"divisor 0 counts 65536", 0, 0x03, 5'688'888'888},
};

TEST_F(SimUart, TemtStaysOffForExactlyOneCharacterTimeWhileThreComesBackAtOnce) {
    for (const CharacterCase& c : CHARACTER_CASES) {
        SCOPED_TRACE(c.name);
        sim::power_on(config_for_test());
        program_line(c.divisor, c.lcr);
        EXPECT_EQ(port_in(COM1 + 5) & 0x60, 0x60);
        port_out(COM1 + 0, 0x55);
        const uint64_t written = sim::machine().trace().events().back().time_ns;
        // The byte moved on into the idle shift register: THR is free.
        EXPECT_EQ(com1().lsr() & 0x60, 0x20);
        run_until(written + c.character_ns - 1);
        EXPECT_EQ(com1().lsr() & 0x60, 0x20) << "TEMT came back early";
        EXPECT_TRUE(com1().sent().empty());
        run_until(written + c.character_ns);
        EXPECT_EQ(com1().lsr() & 0x60, 0x60);
        ASSERT_EQ(com1().sent().size(), 1u);
        EXPECT_EQ(com1().sent()[0].time_ns, written + c.character_ns);
        EXPECT_EQ(com1().sent()[0].byte, 0x55);
    }
}

TEST_F(SimUart, ByteWrittenWhileBusyWaitsInThrAndFollows) {
    const sim::Config config = config_for_test();
    sim::power_on(config);
    program_line(12, 0x03);
    const uint64_t ct = 1'041'666;
    port_out(COM1 + 0, 'A');
    const uint64_t written = sim::machine().now() - config.costs.port_ns;
    EXPECT_EQ(com1().lsr() & 0x60, 0x20);  // A is shifting, THR free
    port_out(COM1 + 0, 'B');
    EXPECT_EQ(com1().lsr() & 0x60, 0);  // THR holds B
    run_until(written + ct - 1);
    EXPECT_EQ(com1().lsr() & 0x60, 0);
    run_until(written + ct);
    EXPECT_EQ(com1().lsr() & 0x60, 0x20);  // B moved on: THR free, TEMT off
    run_until(written + 2 * ct);
    EXPECT_EQ(com1().lsr() & 0x60, 0x60);
    ASSERT_EQ(com1().sent().size(), 2u);
    EXPECT_EQ(com1().sent()[0].byte, 'A');
    EXPECT_EQ(com1().sent()[0].time_ns, written + ct);
    EXPECT_EQ(com1().sent()[1].byte, 'B');
    EXPECT_EQ(com1().sent()[1].time_ns, written + 2 * ct);
}

TEST_F(SimUart, ReceivedBytesLandOneCharacterTimeApart) {
    program_line(12, 0x03);
    const uint64_t start = sim::machine().now();
    com1().send("AB");
    run_until(start + 1'041'666 - 1);
    EXPECT_EQ(com1().lsr() & 0x01, 0);
    run_until(start + 1'041'666);
    EXPECT_EQ(com1().lsr() & 0x01, 0x01);
    EXPECT_EQ(port_in(COM1 + 0), 'A');
    EXPECT_EQ(com1().lsr() & 0x01, 0);  // reading RBR cleared data ready
    run_until(start + 2 * 1'041'666);
    EXPECT_EQ(port_in(COM1 + 0), 'B');
    const auto rx = sim::machine().trace().of({sim::Kind::Rx});
    ASSERT_EQ(rx.size(), 2u);
    EXPECT_EQ(rx[0].time_ns, start + 1'041'666);
    EXPECT_EQ(rx[1].time_ns, start + 2 * 1'041'666);
}

TEST_F(SimUart, UnreadByteIsOverwrittenAndOverrunReportedOnce) {
    program_line(12, 0x03);
    com1().send("AB");
    sim::machine().run_for(3'000'000);
    EXPECT_EQ(port_in(COM1 + 5), 0x63);  // DR, OE, THRE, TEMT
    EXPECT_EQ(port_in(COM1 + 5), 0x61);  // reading LSR cleared OE
    EXPECT_EQ(port_in(COM1 + 0), 'B');   // the newer byte
    EXPECT_EQ(sim::machine().trace().bodies({sim::Kind::Rx, sim::Kind::Overrun}),
              (std::vector<std::string>{"rx 41", "rx 42", "overrun"}));
}

TEST_F(SimUart, IirShowsTheHighestPendingSourceAndEachIsClearedByItsOwnAccess) {
    program_line(12, 0x03);
    port_out(COM1 + 1, 0x0F);  // every source; THRE is on, so it pends at once
    com1().send("AB");         // data and an overrun
    sim::machine().run_for(3'000'000);
    com1().set_dcd(true);                // a modem status change
    EXPECT_EQ(port_in(COM1 + 2), 0x06);  // line status
    port_in(COM1 + 5);
    EXPECT_EQ(port_in(COM1 + 2), 0x04);  // received data
    port_in(COM1 + 0);
    EXPECT_EQ(port_in(COM1 + 2), 0x02);  // THR empty; this read clears it
    EXPECT_EQ(port_in(COM1 + 2), 0x00);  // modem status
    EXPECT_EQ(port_in(COM1 + 6), 0x88);  // DCD and its delta
    EXPECT_EQ(port_in(COM1 + 2), 0x01);  // nothing pending
    EXPECT_EQ(port_in(COM1 + 6), 0x80);  // the delta is gone
}

TEST_F(SimUart, ThrEmptyInterruptComesBackWhenTheByteMovesOnIntoTheShiftRegister) {
    program_line(12, 0x03);
    port_out(COM1 + 1, 0x02);
    EXPECT_EQ(port_in(COM1 + 2), 0x02);
    EXPECT_EQ(port_in(COM1 + 2), 0x01);
    // Into the idle transmitter: THR is free again at once.
    port_out(COM1 + 0, 'A');
    const uint64_t written = sim::machine().now() - sim::Costs{}.port_ns;
    EXPECT_EQ(port_in(COM1 + 2), 0x02);
    EXPECT_EQ(port_in(COM1 + 2), 0x01);
    // B waits in THR until A has gone.
    port_out(COM1 + 0, 'B');
    run_until(written + 1'041'666 - 1);
    EXPECT_EQ(port_in(COM1 + 2), 0x01);
    run_until(written + 1'041'666);
    EXPECT_EQ(port_in(COM1 + 2), 0x02);
}

TEST_F(SimUart, ModemStatusDeltasFollowTheLineAndClearOnRead) {
    struct Step {
        const char* what;
        sim::LineInputs inputs;
        uint8_t msr;
    };
    const Step steps[] = {
        {"CTS and DSR on", {true, true, false, false}, 0x33},
        {"unchanged", {true, true, false, false}, 0x30},
        {"DCD on", {true, true, false, true}, 0xB8},
        {"RI on: no delta on the leading edge", {true, true, true, true}, 0xF0},
        {"RI off: trailing edge", {true, true, false, true}, 0xB4},
        {"CTS off", {false, true, false, true}, 0xA1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        com1().set_inputs(step.inputs);
        EXPECT_EQ(port_in(COM1 + 6), step.msr);
    }
}

TEST_F(SimUart, LoopbackFeedsTheReceiverAndTheModemInputsAndCutsTheLine) {
    program_line(12, 0x03);
    std::vector<std::pair<bool, bool>> controls;
    com1().on_control = [&](bool dtr, bool rts) { controls.emplace_back(dtr, rts); };
    port_out(COM1 + 4, 0x03);                   // DTR, RTS on the line
    port_out(COM1 + 4, 0x1F);                   // loopback: the line sees them drop
    EXPECT_EQ(port_in(COM1 + 6) & 0xF0, 0xF0);  // CTS DSR RI DCD from RTS DTR OUT1 OUT2
    port_out(COM1 + 0, 'Z');
    com1().send('Q');  // from the line: lost while looped
    sim::machine().run_for(3'000'000);
    EXPECT_EQ(port_in(COM1 + 0), 'Z');
    EXPECT_TRUE(com1().sent().empty());
    EXPECT_EQ(controls, (std::vector<std::pair<bool, bool>>{{true, true}, {false, false}}));
}

TEST_F(SimUart, Out2GatesTheInterruptOntoThePicLine) {
    struct GateCase {
        uint8_t mcr;
        bool reaches_pic;
    };
    const GateCase cases[] = {{0x03, false}, {0x0B, true}, {0x08, true}, {0x1B, false}};
    for (const GateCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "MCR " << std::hex << int(c.mcr));
        sim::power_on(config_for_test());
        port_out(COM1 + 4, c.mcr);
        port_out(COM1 + 1, 0x02);  // THR empty: pending at once
        EXPECT_TRUE(com1().interrupt_output());
        EXPECT_EQ(com1().irq_request(), c.reaches_pic);
        EXPECT_EQ((sim::machine().pic().irr() & 0x10) != 0, c.reaches_pic);
    }
}

}  // namespace
