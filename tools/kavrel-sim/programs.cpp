/*
 * Holds one table that ties a program's enum value, its name and its entry function together, and
 * answers the lookups by name and by value from it with a linear search. The results point into
 * that static table, so callers neither free them nor need to copy them.
 */
#include "tools/kavrel-sim/programs.h"

#include "driver/driver.h"
#include "examples/rxtest/rxtest.h"
#include "examples/txtest/txtest.h"

namespace sim {

namespace {

// A new program is one row here and one name in Program.
const ProgramChoice PROGRAMS[] = {
    {Program::Kavrel, "kavrel", kavrel_main},
    {Program::Rxtest, "rxtest", rxtest_main},
    {Program::Txtest, "txtest", txtest_main},
};

}  // namespace

const ProgramChoice* find_program(const std::string& name) {
    for (const ProgramChoice& choice : PROGRAMS) {
        if (name == choice.name) return &choice;
    }
    return nullptr;
}

const ProgramChoice& program_choice(Program program) {
    for (const ProgramChoice& choice : PROGRAMS) {
        if (choice.program == program) return choice;
    }
    // A reference has to refer to something, so a value without a row gets the first one.
    return PROGRAMS[0];
}

std::string program_names() {
    std::string names;
    const size_t count = sizeof PROGRAMS / sizeof PROGRAMS[0];
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) names += i + 1 == count ? " or " : ", ";
        names += PROGRAMS[i].name;
    }
    return names;
}

}  // namespace sim
