// The process start of the simulated PC: a program's static data zeroed, as
// DOS gives it, then its libraries' start-up.
#include "sim/process.h"

#include <stdint.h>

// The bounds of the section of PROGRAM_DATA, which GNU ld provides for a
// section whose name is a C identifier.  Weak: a link without any program
// data has none.
extern "C" {
extern uint8_t __start_program_data[] __attribute__((weak));
extern uint8_t __stop_program_data[] __attribute__((weak));
}

namespace sim {

namespace {

// Byte by byte, unseen by AddressSanitizer: the section holds its red zones
// between the objects too (their contents do not matter, only their
// poisoning, which stays), and a memset over them would be reported.  The
// volatile store keeps the loop from becoming such a memset.
__attribute__((no_sanitize("address"))) void zero_program_data() {
    for (volatile uint8_t* p = __start_program_data; p < __stop_program_data; ++p) *p = 0;
}

}  // namespace

void process_start() {
    zero_program_data();
    library_startup();
}

}  // namespace sim
