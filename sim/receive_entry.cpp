// What the serial port layer needs of the simulated PC: its initial state
// when a program starts, and the receive interrupt that receive_entry() of
// hw/platform.h stands for.  The one file of sim/ that includes the layer's
// headers, as dos/receive_entry.cpp is on DOS.
#include "serial/serial.h"
#include "sim/process.h"

namespace sim {

void library_startup() { serial_startup(); }

void program_interrupt() { receive_handler(); }

}  // namespace sim
