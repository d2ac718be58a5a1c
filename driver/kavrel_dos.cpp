// KAVREL.COM's entry point: the serial port layer's initial state, then the
// command driver.
#include "driver/driver.h"
#include "hw/platform.h"
#include "serial/serial.h"

uint8_t program_main(const uint8_t* tail, uint16_t size) {
    serial_startup();
    return kavrel_main(tail, size);
}
