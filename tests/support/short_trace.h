// For tests of programs that poll the line for many virtual seconds: the
// trace is emptied every `period_ns` of virtual time from now on, so that
// it keeps only the latest events and long waits do not fill memory.
#pragma once
#include <stdint.h>

#include "sim/machine.h"

inline void empty_trace_every(uint64_t period_ns) {
    sim::Machine& pc = sim::machine();
    pc.at(pc.now() + period_ns, [period_ns] {
        sim::machine().trace().clear();
        empty_trace_every(period_ns);
    });
}
