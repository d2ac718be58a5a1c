// What the serial port layer needs of the DOS start-up: its initial state,
// and receive_entry() of hw/platform.h, where it points the port's
// interrupt vector.
#include "dos/dos.h"
#include "hw/platform.h"
#include "serial/serial.h"

// The layer's initial state (enabled, carrier watch 2) before the program
// runs, so that no program can forget it.
void dos_library_startup() { serial_startup(); }

// Segment and offset made in one register, as set_vector() takes them: the
// compiler's own way (segment and offset apart, then shifted together) is
// twice as long.
FarAddress receive_entry() {
    uint32_t address;
    asm("movw %%cs, %w0\n\t"
        "shll $16, %0\n\t"
        "movw %1, %w0"
        : "=r"(address)
        : "i"(dos_receive_entry));
    return FarAddress{static_cast<uint16_t>(address), static_cast<uint16_t>(address >> 16)};
}
