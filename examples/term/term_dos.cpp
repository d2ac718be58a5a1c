// TERM.COM's entry point (the DOS start-up has given the serial port layer
// its initial state).
#include "examples/term/term.h"
#include "hw/platform.h"

uint8_t program_main(const uint8_t* tail, uint16_t size) { return term_main(tail, size); }
