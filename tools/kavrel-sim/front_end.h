// The command line of kavrel-sim, apart from its main() so tests reach it.
#pragma once
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/uart_model.h"

namespace sim {

extern const char FRONT_END_USAGE[];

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
    int resident_com = 0;  // --resident=N: a resident handler owns COM N's line
};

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
