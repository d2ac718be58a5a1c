// KAVREL.COM's entry point: the command driver (the DOS start-up has given
// the serial port layer its initial state).
#include "driver/driver.h"
#include "hw/platform.h"

uint8_t program_main(const uint8_t* tail, uint16_t size) { return kavrel_main(tail, size); }
