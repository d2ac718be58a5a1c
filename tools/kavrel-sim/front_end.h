// The command line of kavrel-sim, apart from its main() so tests reach it.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/uart_model.h"

namespace sim {

extern const char FRONT_END_USAGE[];

// The programs kavrel-sim runs: KAVREL's command driver, or RXTEST's receive
// test (examples/rxtest/), the code of KAVREL.COM and RXTEST.COM.
enum class Program { Kavrel, Rxtest };

// --peer: a device on COM1 that streams `count` seeded bytes at `speed`
// bit/s as soon as the program raises DTR, honours flow control
// `handshake` (0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both), and holds CTS, DSR
// and DCD on.  It replaces the modem.
struct PeerOptions {
    bool on = false;
    uint32_t speed = 0;
    int handshake = 0;
    uint64_t count = 0;
    uint64_t seed = 1;
};

// --latency: something else holds interrupts off for `hold_us` every
// `every_ns`, or at random points that far apart on average (Config's
// hold_off_*).
struct LatencyOptions {
    uint64_t hold_us = 0;
    uint64_t every_ns = 0;
    bool random = false;
    uint64_t seed = 1;
};

struct FrontEndOptions {
    bool help = false;
    bool carrier = false;    // --carrier: the modem has a carrier
    bool trace = false;      // --trace or --trace=FILE
    std::string trace_file;  // empty: standard error
    std::string tail;        // the command tail, as DOS puts it at PSP 0x81 (no CR)
    // --uart, --ier, --mcr, --fifo: the controllers of COM1-COM4 and what an
    // earlier program left in them.
    UartKind kinds[4] = {UartKind::Uart16450, UartKind::Uart16450, UartKind::Uart16450,
                         UartKind::Uart16450};
    LeftState left[4];
    int resident_com = 0;               // --resident=N: a resident handler owns COM N's line
    Program program = Program::Kavrel;  // --program
    PeerOptions peer;
    LatencyOptions latency;
    uint64_t time_limit_ns = 0;  // --time-limit, in virtual time; 0: the default
};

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

// Reads the arguments after the program name.  On a bad one, returns false
// with a message in *error.
bool parse_front_end(const std::vector<std::string>& args, FrontEndOptions* options,
                     std::string* error);

// The simulated PC that the options describe.
Config front_end_config(const FrontEndOptions& options);

// Decodes the escapes \t \r \n \\ and \xHH of a --tail TEXT; false on a bad
// escape, with a message in *error.
bool unescape_tail(const std::string& text, std::string* out, std::string* error);

}  // namespace sim
