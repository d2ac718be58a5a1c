// YRECV.COM's entry point: the receiver (the DOS start-up has given the
// serial port layer its initial state).
#include "examples/yrecv/yrecv.h"
#include "hw/platform.h"

uint8_t program_main(const uint8_t* tail, uint16_t size) { return yrecv_main(tail, size); }
