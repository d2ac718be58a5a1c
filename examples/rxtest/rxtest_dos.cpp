// RXTEST.COM's entry point: the receive test (the DOS start-up has given
// the serial port layer its initial state).
#include "examples/rxtest/rxtest.h"
#include "hw/platform.h"

uint8_t program_main(const uint8_t* tail, uint16_t size) { return rxtest_main(tail, size); }
