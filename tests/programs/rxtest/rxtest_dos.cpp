// RXTEST.COM's entry point: the serial port layer's initial state, then the
// receive test.
#include "hw/platform.h"
#include "serial/serial.h"
#include "tests/programs/rxtest/rxtest.h"

uint8_t program_main(const uint8_t* tail, uint16_t size) {
    serial_startup();
    return rxtest_main(tail, size);
}
