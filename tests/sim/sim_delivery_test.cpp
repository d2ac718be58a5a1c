// How the simulated PC picks the point at which a pending interrupt is
// taken: arrivals landed before a chosen main-line point (EveryPoint), and
// seeded random deferral bounded as the hardware bounds it (Random).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hw/platform.h"
#include "serial/serial.h"
#include "sim/machine.h"

namespace {

using Lines = std::vector<std::string>;

sim::Machine& m() { return sim::machine(); }

constexpr uint16_t SCRATCH = 0x3FF;  // COM1's SCR: a port access without side effects

void open_com1(sim::Delivery delivery, uint64_t seed = 1, uint64_t max_defer_ns = 20000) {
    sim::Config config;
    config.modem_com = 0;
    config.delivery = delivery;
    config.random_seed = seed;
    config.random_max_defer_ns = max_defer_ns;
    sim::power_on(config);
    open_port(1, 0, 8, 0, 115200, 0);
}

// The program's accesses to the scratch register and the interrupts, from
// `from` on.
Lines points_and_interrupts(size_t from) {
    Lines out;
    const std::vector<sim::Event>& events = m().trace().events();
    for (size_t i = from; i < events.size(); ++i) {
        const sim::Event& e = events[i];
        if (e.kind == sim::Kind::Irq || e.kind == sim::Kind::Cli || e.kind == sim::Kind::Sti ||
            (e.kind == sim::Kind::In && e.port == SCRATCH)) {
            out.push_back(e.body());
        }
    }
    return out;
}

TEST(SimDelivery, EveryPointLandsTheArrivalJustBeforeTheChosenMainLinePoint) {
    for (uint64_t n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        open_com1(sim::Delivery::EveryPoint);
        const size_t from = m().trace().size();
        const uint64_t first = m().main_points();
        m().arrive_at_point(n, 1, 'q');
        for (int i = 0; i < 4; ++i) port_in(SCRATCH);
        Lines expected(4, "in 3ff 00");
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(n), "irq 0c");
        EXPECT_EQ(points_and_interrupts(from), expected);
        // The handler's own accesses are not main-line points.
        EXPECT_EQ(m().main_points() - first, 4u);
        EXPECT_EQ(serial_state.rx_count, 1);
        EXPECT_EQ(serial_state.rx_buffer[0], 'q');
    }
}

TEST(SimDelivery, ArrivalWhileInterruptsAreOffIsTakenRightAfterSti) {
    // Points: cli (taken before the flag changes), in, in, after sti, in,
    // and run_for's first.
    const Lines before_cli = {"irq 0c", "cli", "in 3ff 00", "in 3ff 00", "sti", "in 3ff 00"};
    const Lines held = {"cli", "in 3ff 00", "in 3ff 00", "sti", "irq 0c", "in 3ff 00"};
    const Lines after = {"cli", "in 3ff 00", "in 3ff 00", "sti", "in 3ff 00", "irq 0c"};
    const Lines expected[] = {before_cli, held, held, held, held, after};
    for (uint64_t n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        open_com1(sim::Delivery::EveryPoint);
        const size_t from = m().trace().size();
        m().arrive_at_point(n, 1, 'q');
        interrupts_off();
        port_in(SCRATCH);
        port_in(SCRATCH);
        interrupts_on();
        port_in(SCRATCH);
        m().run_for(1000);  // a last point for the arrival after the accesses
        EXPECT_EQ(points_and_interrupts(from), expected[n]);
    }
}

TEST(SimDelivery, OnlyEveryPointHonoursPointArrivals) {
    for (sim::Delivery delivery : {sim::Delivery::Prompt, sim::Delivery::Random}) {
        open_com1(delivery);
        m().arrive_at_point(0, 1, 'q');
        port_in(SCRATCH);
        m().run_for(1000000);
        EXPECT_EQ(m().interrupts_taken(), 0u);
        EXPECT_EQ(serial_state.rx_count, 0);
    }
}

struct RandomCase {
    const char* name;
    bool busy;  // the main line polls a port; else it idles in run_for
};

TEST(SimDelivery, RandomDefersEachInterruptWithinItsBoundAndCausesNoOverrun) {
    constexpr uint64_t MAX_DEFER = 20000;
    const RandomCase cases[] = {{"busy main line", true}, {"idle main line", false}};
    for (const RandomCase& c : cases) {
        SCOPED_TRACE(c.name);
        open_com1(sim::Delivery::Random, 7, MAX_DEFER);
        sim::Uart& com1 = m().uart(1);
        for (int i = 0; i < 1500; ++i) com1.send(static_cast<uint8_t>(i));
        const uint64_t end = com1.receive_idle_at() + com1.character_time_ns();
        const size_t from = m().trace().size();
        if (c.busy) {
            while (m().now() < end) port_in(SCRATCH);
        } else {
            m().run_for(end - m().now());
        }
        while (data_waiting()) read_byte();  // the ring has room for the test only
        std::vector<uint64_t> landed, taken;
        const std::vector<sim::Event>& events = m().trace().events();
        for (size_t i = from; i < events.size(); ++i) {
            if (events[i].kind == sim::Kind::Rx) landed.push_back(events[i].time_ns);
            if (events[i].kind == sim::Kind::Irq) taken.push_back(events[i].time_ns);
        }
        ASSERT_EQ(landed.size(), 1500u);
        ASSERT_EQ(taken.size(), 1500u);
        EXPECT_EQ(m().overruns(), 0u);
        unsigned prompt = 0, late = 0;
        uint64_t longest = 0;
        const uint64_t point_spacing = c.busy ? m().config().costs.port_ns : 0;
        for (size_t i = 0; i < landed.size(); ++i) {
            const uint64_t delay = taken[i] - landed[i];
            longest = std::max(longest, delay);
            if (delay <= point_spacing) ++prompt;
            if (delay > MAX_DEFER / 2) ++late;
        }
        EXPECT_LE(longest, MAX_DEFER + point_spacing);
        EXPECT_GT(prompt, 1500u / 5);  // a quarter is taken at once, and some are drawn short
        EXPECT_GT(late, 1500u / 4);
        EXPECT_GE(m().interrupts_deferred(), late);
    }
}

TEST(SimDelivery, RandomNeverAddsToTheProgramsOwnHoldOff) {
    open_com1(sim::Delivery::Random, 3, 20000);
    sim::Uart& com1 = m().uart(1);
    for (int round = 0; round < 50; ++round) {
        com1.send('z');
        interrupts_off();
        while (com1.in_flight() > 0) port_in(SCRATCH);
        for (int i = 0; i < 30; ++i) port_in(SCRATCH);  // 30 us more with the request pending
        const size_t from = m().trace().size();
        interrupts_on();
        EXPECT_EQ(points_and_interrupts(from), (Lines{"sti", "irq 0c"})) << round;
        read_byte();
    }
}

TEST(SimDelivery, RandomRunsRepeatForASeedAndDifferAcrossSeeds) {
    auto run = [](uint64_t seed) {
        open_com1(sim::Delivery::Random, seed);
        m().uart(1).send(std::string(300, 'r'));
        while (m().uart(1).in_flight() > 0) port_in(SCRATCH);
        return m().trace().text();
    };
    const std::string first = run(11);
    EXPECT_EQ(run(11), first);
    EXPECT_NE(run(12), first);
}

}  // namespace

// --- Interrupts held off by something else ----------------------------------

void power_on_holding(uint64_t hold_ns, uint64_t every_ns, bool random = false, uint64_t seed = 1) {
    sim::Config config;
    config.modem_com = 0;
    config.hold_off_ns = hold_ns;
    config.hold_off_every_ns = every_ns;
    config.hold_off_random = random;
    config.hold_off_seed = seed;
    sim::power_on(config);
    open_port(1, 0, 8, 0, 115200, 0);
}

std::vector<uint64_t> hold_times() {
    std::vector<uint64_t> times;
    for (const sim::Event& e : m().trace().of({sim::Kind::HeldOff})) times.push_back(e.time_ns);
    return times;
}

TEST(SimDelivery, HoldOffKeepsInterruptsOutForItsLengthAtItsPeriod) {
    power_on_holding(200000, 1000000);
    // A byte that lands 50 us into the hold at 2 ms is taken when it ends.
    const uint64_t character = m().uart(1).character_time_ns();
    m().at(2050000 - character, [] { m().uart(1).send('h'); });
    while (m().now() < 4500000) port_in(SCRATCH);
    const std::vector<uint64_t> holds = hold_times();
    ASSERT_EQ(holds.size(), 4u);
    for (size_t i = 0; i < holds.size(); ++i) {
        EXPECT_GE(holds[i], (i + 1) * 1000000) << i;
        EXPECT_LE(holds[i], (i + 1) * 1000000 + 2000) << i;  // at the next point
    }
    EXPECT_EQ(m().holds(), 4u);
    const std::vector<sim::Event> irqs = m().trace().of({sim::Kind::Irq});
    ASSERT_EQ(irqs.size(), 1u);
    EXPECT_GE(irqs[0].time_ns, holds[1] + 200000);
    EXPECT_LE(irqs[0].time_ns, holds[1] + 202000);
    EXPECT_EQ(serial_state.rx_count, 1);
    // Nothing of the program happens inside a hold.
    for (const sim::Event& e : m().trace().of({sim::Kind::In})) {
        for (uint64_t start : holds) {
            EXPECT_FALSE(e.time_ns > start && e.time_ns < start + 200000) << e.time_ns;
        }
    }
}

TEST(SimDelivery, HoldOffNeverBeginsInsideTheHandlerOrACliSection) {
    // Due at 1 ms while the main line has interrupts off: begins after sti.
    power_on_holding(100000, 1000000);
    interrupts_off();
    while (m().now() < 1500000) port_in(SCRATCH);
    const size_t from = m().trace().size();
    interrupts_on();
    EXPECT_EQ(m().trace().bodies({sim::Kind::Sti, sim::Kind::HeldOff}).back(), "held-off 100");
    EXPECT_GT(m().trace().size(), from);
    // Due while the program's handler runs: begins after its IRET.
    power_on_holding(100000, 1000000);
    m().set_program_handler([] {
        port_out(0x20, 0x20);
        port_in(0x3F8);
        while (m().now() < 1300000) port_in(SCRATCH);
    });
    m().at(900000, [] { m().uart(1).send('x'); });
    while (m().now() < 2000000) port_in(SCRATCH);
    const Lines order = m().trace().bodies({sim::Kind::Irq, sim::Kind::Iret, sim::Kind::HeldOff});
    EXPECT_EQ(Lines(order.begin(), order.begin() + 3), (Lines{"irq 0c", "iret", "held-off 100"}));
}

TEST(SimDelivery, RandomHoldsAverageTheirPeriodAndRepeatForASeed) {
    auto run = [](uint64_t seed) {
        power_on_holding(50000, 1000000, /*random=*/true, seed);
        while (m().now() < 400000000) m().run_for(1000000);
        return hold_times();
    };
    const std::vector<uint64_t> first = run(5);
    EXPECT_GT(first.size(), 300u);
    EXPECT_LT(first.size(), 500u);
    uint64_t shortest = ~uint64_t{0}, longest = 0;
    for (size_t i = 1; i < first.size(); ++i) {
        shortest = std::min(shortest, first[i] - first[i - 1]);
        longest = std::max(longest, first[i] - first[i - 1]);
    }
    EXPECT_LT(shortest, 200000u);  // some close together (the hold's own 50 us at least)
    EXPECT_GE(shortest, 50000u);
    EXPECT_GT(longest, 1800000u);  // some almost two periods apart
    EXPECT_EQ(run(5), first);
    EXPECT_NE(run(6), first);
}
