// kavrel-sim: runs KAVREL (or RXTEST) on the simulated PC.
//
// Standard output gets exactly the bytes the program writes; the exit status
// is the program's exit code (3 when the time limit stopped it, 2 for a bad
// argument, 4 when an output could not be written).  The Hayes modem sits on
// COM1, unless a streaming peer replaces it.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/kavrel-sim/front_end.h"

int main(int argc, char** argv) {
    return kavrel_sim::kavrel_sim(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
