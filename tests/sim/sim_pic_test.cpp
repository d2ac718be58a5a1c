// The simulated 8259 and the delivery of hardware interrupts: masking, EOI,
// edge-triggered requests, priority and the BIOS's default handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/platform.h"
#include "sim/machine.h"

namespace {

constexpr uint16_t COM1 = 0x3F8;
constexpr uint16_t COM2 = 0x2F8;

sim::Machine& m() { return sim::machine(); }

// Interrupt flow of the trace: irq, iret, bios-irq lines and the accesses
// inside handlers, without times.
std::vector<std::string> flow() {
    return m().trace().bodies(
        {sim::Kind::Irq, sim::Kind::Iret, sim::Kind::BiosIrq, sim::Kind::In, sim::Kind::Out});
}

class SimPic : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Config config;
        config.modem_com = 0;
        sim::power_on(config);
    }

    // COM `base` (9600 8N1 at power-on) raises received-data interrupts on
    // its line; the vector holds the program's entry unless `hook` is false.
    static void arm(uint16_t base, uint8_t vector, bool hook = true) {
        if (hook) m().install_vector(vector, receive_entry());
        port_out(base + 3, 0x03);
        port_out(base + 4, 0x0B);
        port_out(base + 1, 0x01);
    }
    static void unmask(uint8_t bits) {
        port_out(0x21, static_cast<uint8_t>(port_in(0x21) & ~bits));
    }
    // Handler that does what receive_handler does to the chips: EOI, one RBR.
    static void eoi_and_read(uint16_t base) {
        m().set_program_handler([base] {
            port_out(0x20, 0x20);
            port_in(base);
        });
    }
};

TEST_F(SimPic, MaskedRequestWaitsInIrrUntilTheLineIsUnmasked) {
    arm(COM1, 0x0C);
    eoi_and_read(COM1);
    m().uart(1).send('A');
    m().run_for(5'000'000);
    EXPECT_TRUE(m().trace().of({sim::Kind::Irq}).empty());
    EXPECT_EQ(port_in(0x20) & 0x10, 0x10);  // IRR, the power-on read select
    m().trace().clear();
    unmask(0x10);
    m().run_for(0);
    EXPECT_EQ(flow(), (std::vector<std::string>{"in 21 b8", "out 21 a8", "irq 0c", "out 20 20",
                                                "in 3f8 41", "iret"}));
}

TEST_F(SimPic, LineInServiceTakesNothingMoreUntilEoi) {
    arm(COM1, 0x0C);
    unmask(0x10);
    m().set_program_handler([] { port_in(COM1); });  // forgets the EOI
    m().uart(1).send("AB");
    m().run_for(5'000'000);
    EXPECT_EQ(m().trace().of({sim::Kind::Irq}).size(), 1u);
    EXPECT_EQ(m().pic().isr(), 0x10);
    m().trace().clear();
    port_out(0x20, 0x20);
    m().run_for(0);
    EXPECT_EQ(flow(), (std::vector<std::string>{"out 20 20", "irq 0c", "in 3f8 42", "iret"}));
}

TEST_F(SimPic, RequestRaisedWhileTheHandlerRunsIsServedAfterIret) {
    arm(COM1, 0x0C);
    unmask(0x10);
    int calls = 0;
    m().set_program_handler([&calls] {
        port_out(0x20, 0x20);
        port_in(COM1);
        // The first call stays until the next byte has landed.
        if (calls++ == 0) {
            while ((port_in(COM1 + 5) & 0x01) == 0) {
            }
        }
    });
    m().uart(1).send("AB");
    m().run_for(5'000'000);
    ASSERT_EQ(calls, 2);
    const auto events = m().trace().bodies({sim::Kind::Irq, sim::Kind::Iret, sim::Kind::Rx});
    EXPECT_EQ(events,
              (std::vector<std::string>{"rx 41", "irq 0c", "rx 42", "iret", "irq 0c", "iret"}));
    EXPECT_EQ(port_in(COM1 + 5) & 0x02, 0);  // no overrun: both bytes were read
}

TEST_F(SimPic, RequestWithdrawnBeforeItIsTakenIsNotDelivered) {
    arm(COM1, 0x0C);
    unmask(0x10);
    eoi_and_read(COM1);
    interrupts_off();
    m().uart(1).send('A');
    m().run_for(2'000'000);
    port_in(COM1);  // the main line takes the byte with interrupts off
    interrupts_on();
    m().run_for(1'000'000);
    EXPECT_TRUE(m().trace().of({sim::Kind::Irq}).empty());
    EXPECT_EQ(m().pic().irr() & 0x10, 0);
}

TEST_F(SimPic, InterruptWaitsForStiAndIsTakenRightAfterIt) {
    arm(COM1, 0x0C);
    unmask(0x10);
    eoi_and_read(COM1);
    interrupts_off();
    m().uart(1).send('A');
    m().run_for(2'000'000);
    EXPECT_TRUE(m().trace().of({sim::Kind::Irq}).empty());
    interrupts_on();
    const auto bodies = m().trace().bodies({sim::Kind::Sti, sim::Kind::Irq});
    EXPECT_EQ(bodies, (std::vector<std::string>{"sti", "irq 0c"}));
}

TEST_F(SimPic, BiosDefaultHandlerSendsEoiAndLeavesTheByteUnread) {
    arm(COM1, 0x0C, /*hook=*/false);
    unmask(0x10);
    m().uart(1).send("AB");
    m().run_for(5'000'000);
    // One interrupt only: the line stays high with the byte unread, so the
    // second byte gives no new edge.
    EXPECT_EQ(m().trace().bodies({sim::Kind::BiosIrq, sim::Kind::Irq}),
              std::vector<std::string>{"bios-irq 0c"});
    EXPECT_EQ(m().pic().isr(), 0);
    EXPECT_EQ(port_in(COM1 + 5) & 0x03, 0x03);  // data ready and overrun
}

TEST_F(SimPic, LowerNumberedLineIsServedFirst) {
    arm(COM1, 0x0C);
    arm(COM2, 0x0B);
    unmask(0x18);
    std::vector<std::string> order;
    m().set_program_handler([&order] {
        // Serves whichever port has a byte; COM2 first if both have one.
        const uint16_t base = (port_in(COM2 + 5) & 0x01) ? COM2 : COM1;
        order.push_back(base == COM2 ? "com2" : "com1");
        port_in(base);
        port_out(0x20, 0x20);
    });
    interrupts_off();
    m().uart(1).send('1');
    m().uart(2).send('2');
    m().run_for(2'000'000);
    m().trace().clear();
    interrupts_on();
    EXPECT_EQ(m().trace().bodies({sim::Kind::Irq}), (std::vector<std::string>{"irq 0b", "irq 0c"}));
    EXPECT_EQ(order, (std::vector<std::string>{"com2", "com1"}));
}

}  // namespace
