// The programs kavrel-sim runs, by the name --program gives them: every
// program the build knows.  Each program's folder enters it with
// kavrel_program() (cmake/KavrelProgram.cmake), and the build writes the
// table from those calls (programs_registry.cpp in the build tree), so a
// new program needs no line here.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "hw/platform.h"

namespace kavrel_sim {

// A program's host entry, the function its DOS entry's program_main()
// calls: the registry declares each one with this type.
using ProgramMain = uint8_t(const uint8_t* tail, uint16_t size);

struct ProgramChoice {
    const char* name;    // --program=NAME: the .COM's name in lower case
    ProgramEntry entry;  // the code of NAME.COM
};

// The registry, in the order the build met the programs (KAVREL first).
extern const ProgramChoice PROGRAMS[];
extern const size_t PROGRAM_COUNT;

// The one with this name; nullptr when none has it.
const ProgramChoice* find_program(const std::string& name);
// The names, for a message: "kavrel, yrecv, rxtest, ysend or txtest".
std::string program_names();

}  // namespace kavrel_sim
