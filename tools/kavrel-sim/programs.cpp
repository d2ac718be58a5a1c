/*
 * Searches the program registry by exact name and joins its names into one phrase for messages.
 */
#include "tools/kavrel-sim/programs.h"

namespace kavrel_sim {

const ProgramChoice* find_program(const std::string& name) {
    for (size_t i = 0; i < PROGRAM_COUNT; ++i) {
        if (name == PROGRAMS[i].name) return &PROGRAMS[i];
    }
    return nullptr;
}

std::string program_names() {
    std::string names;
    for (size_t i = 0; i < PROGRAM_COUNT; ++i) {
        // Three names a, b, c give "a, b or c".
        if (i != 0) names += i + 1 == PROGRAM_COUNT ? " or " : ", ";
        names += PROGRAMS[i].name;
    }
    return names;
}

}  // namespace kavrel_sim
