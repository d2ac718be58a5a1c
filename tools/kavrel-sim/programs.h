// The programs kavrel-sim runs, by the name --program gives them.
#pragma once
#include <string>

#include "sim/machine.h"

namespace sim {

enum class Program { Kavrel, Rxtest, Txtest };

struct ProgramChoice {
    Program program;
    const char* name;    // --program=NAME
    ProgramEntry entry;  // the code of NAME.COM
};

// The one with this name; nullptr when none has it.
const ProgramChoice* find_program(const std::string& name);
// The one of `program`.
const ProgramChoice& program_choice(Program program);
// The names, for a message: "kavrel, rxtest or txtest".
std::string program_names();

}  // namespace sim
