// The check every program on the layer shares for a port where no
// controller answers: on COM1, COM2 and COM4 in turn (each with nothing at
// its address), the program says "No serial port at COMn" on one line and
// ends at once with errorlevel 1, after the one read that told it.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "hw/platform.h"
#include "sim/machine.h"

// Runs `entry` on the tail " <com> <rest>".  `prepare` runs after power-on
// (files on the simulated disk, say); `check` after each run, for what else
// must hold.
inline void expect_no_serial_port_said_at_once(const char* program, ProgramEntry entry,
                                               const std::string& rest,
                                               const std::function<void()>& prepare = {},
                                               const std::function<void()>& check = {}) {
    struct Case {
        int com;
        const char* read;
    } cases[] = {{1, "in 3fa ff"}, {2, "in 2fa ff"}, {4, "in 2ea ff"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.com);
        sim::Config config;
        config.modem_com = 0;
        config.kinds[c.com - 1] = sim::UartKind::Absent;
        config.time_limit_ns = 1'000'000'000;
        sim::power_on(config);
        if (prepare) prepare();
        try {
            EXPECT_EQ(sim::run_program(entry, " " + std::to_string(c.com) + " " + rest), 1);
        } catch (const sim::TimeLimit&) {
            ADD_FAILURE() << program << " still ran after a virtual second";
        }
        sim::Machine& pc = sim::machine();
        EXPECT_EQ(pc.console(), "No serial port at COM" + std::to_string(c.com) + "\r\n");
        EXPECT_EQ(pc.trace().bodies(
                      {sim::Kind::In, sim::Kind::Out, sim::Kind::GetVec, sim::Kind::SetVec}),
                  std::vector<std::string>{c.read});
        if (check) check();
    }
}
