// YSEND.COM's entry point: the sender (the DOS start-up has given the
// serial port layer its initial state).
#include "examples/ysend/ysend.h"
#include "hw/platform.h"

uint8_t program_main(const uint8_t* tail, uint16_t size) { return ysend_main(tail, size); }
