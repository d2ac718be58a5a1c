// The console library's tick limit on the simulated PC's BIOS clock: it
// passes once the tick count has changed as often as it was given, from its
// first test on, also across the wrap of the 16 bits it reads.
#include <gtest/gtest.h>

#include "console/console.h"
#include "sim/machine.h"

namespace {

constexpr uint64_t TICK_NS = 54925494;  // 3600 s / 65536 ticks

TEST(TickLimit, PassesAfterItsTickChangesCountedFromTheFirstTest) {
    struct Case {
        uint32_t start;  // the BIOS tick count at power-on
        uint16_t ticks;
    } cases[] = {{100, 3}, {0xFFFE, 3}, {0xFFFF, 1}, {0x1FFFF, 2}, {100, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        sim::Config config;
        config.tick_start = c.start;
        config.tick_phase_ns = TICK_NS / 2;
        sim::power_on(config);
        TickLimit limit(c.ticks);
        const uint32_t before = sim::machine().ticks();
        while (!limit.passed()) {
        }
        EXPECT_EQ(sim::machine().ticks() - before, c.ticks);
        EXPECT_TRUE(limit.passed());  // and stays passed
    }
}

}  // namespace
