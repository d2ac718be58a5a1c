// kavrel-sim's runs, apart from its main() so tests reach them: the
// simulated PC its options describe, and the program run on it.
#pragma once
#include <stdint.h>

#include <string>

#include "sim/machine.h"
#include "tools/kavrel-sim/options.h"

namespace sim {

// A run of the program on the simulated PC, as main() reports it.
struct FrontEndRun {
    int exit_code = 0;       // the program's exit code
    bool timed_out = false;  // stopped at the time limit (exit_code is then 3)
    // With --peer: what the peer sent and what the controller lost, one line
    // for standard error ("" without a peer).
    std::string summary;
};

// The time limit of a run when --time-limit gives none: what the peer's
// stream needs at its speed, four times over, and a minute.
uint64_t default_time_limit_ns(const FrontEndOptions& options);

// Powers the simulated PC on as the options describe, starts the peer and
// runs the program on the options' command tail.
FrontEndRun run_front_end(const FrontEndOptions& options);

// The simulated PC that the options describe.
Config front_end_config(const FrontEndOptions& options);

}  // namespace sim
