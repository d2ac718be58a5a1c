// Process start-up of a DOS program, after crt0.S has tested the processor
// and the DOS version, set up the segment registers and the stack, zeroed
// the static data and taken over the break and critical-error interrupts:
// gives the libraries linked in their initial state, runs program_main() and
// ends the process with its exit code.
#include "dos/dos.h"

namespace {

// The command tail in the program segment prefix, and its size there.
const uint8_t* const COMMAND_TAIL = reinterpret_cast<const uint8_t*>(0x81);

// Function 4Ch: AL = exit code.
[[noreturn]] void terminate(uint8_t exit_code) {
    asm volatile("movb $0x4C, %%ah\n\tint $0x21" : : "a"(exit_code));
    __builtin_unreachable();
}

}  // namespace

// A program without the serial port layer has nothing to set up; one with
// it gets receive_entry.cpp's definition instead.
__attribute__((weak)) void dos_library_startup() {}

extern "C" [[noreturn]] void dos_start() {
    dos_library_startup();
    terminate(program_main(COMMAND_TAIL, COMMAND_TAIL_SIZE));
}
