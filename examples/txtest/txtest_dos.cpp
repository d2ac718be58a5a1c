// TXTEST.COM's entry point: the send test (the DOS start-up has given the
// serial port layer its initial state).
#include "examples/txtest/txtest.h"
#include "hw/platform.h"

uint8_t program_main(const uint8_t* tail, uint16_t size) { return txtest_main(tail, size); }
