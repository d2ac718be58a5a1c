// kavrel-sim's runs, apart from its main() so tests reach them: the
// simulated PC its options describe, and the program run on it.
#pragma once
#include <stdint.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "tools/kavrel-sim/options.h"

namespace kavrel_sim {

// A run of the program on the simulated PC, as main() reports it.
struct FrontEndRun {
    int exit_code = 0;       // the program's exit code
    bool timed_out = false;  // stopped at the time limit (exit_code is then 3)
    // With a device on COM1 other than the modem: what it sent and took and
    // what the controller lost, one line for standard error ("" without).
    std::string summary;
    // Lines for standard error on the host's files: names the program left
    // on the disk, or a YMODEM sender gave, that were not written.
    std::vector<std::string> notes;
    // With --capture: the bytes the program sent on COM1.
    std::string sent;
    // Not empty: the --disk folder or the received files could not be read
    // or written (the message; exit_code is then EXIT_USAGE before the run,
    // EXIT_WRITE_FAILED after it).
    std::string host_error;
};

// The time limit of a run when --time-limit gives none: a minute, and four
// times what the device's stream needs at its speed (a YMODEM batch, the
// files of --ymodem-send or of the --disk folder, at 9600 bit/s).
uint64_t default_time_limit_ns(const FrontEndOptions& options);

// Powers the simulated PC on as the options describe, starts the peer and
// runs the program on the options' command tail.  The trace goes to
// `trace_out` line by line as the run makes it (nullptr: nowhere), ended
// with --resident by the resident handler's counts; it is not kept in
// memory, so a run of any length takes no more memory than a short one.
FrontEndRun run_front_end(const FrontEndOptions& options, std::FILE* trace_out = nullptr);

// kavrel-sim's exit status when it cannot do what was asked; otherwise it
// is the program's exit code, or 3 at the time limit.
constexpr int EXIT_USAGE = 2;  // a bad argument, a file or folder it names that cannot be used
constexpr int EXIT_WRITE_FAILED = 4;  // an output, the trace or a host file could not be written

// kavrel-sim on the arguments after its name: the program's output goes to
// `out`; the messages, and the trace unless --trace names a FILE, to `err`.
// Returns the exit status.
int kavrel_sim(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// The simulated PC that the options describe.
sim::Config front_end_config(const FrontEndOptions& options);

}  // namespace kavrel_sim
