// What the serial port layer needs of the simulated PC: its initial state
// when a program starts, and the receive interrupt that receive_entry() of
// hw/platform.h stands for.  The one file of sim/ that includes the layer's
// headers, as dos/receive_entry.cpp is on DOS.
#include "serial/carrier_event.h"
#include "serial/serial.h"
#include "sim/process.h"

namespace sim {

void process_start() {
    serial_state = SerialState{};
    carrier_event_disarm();
    carrier_event_set_handler(nullptr);
    serial_startup();
}

void program_interrupt() { receive_handler(); }

}  // namespace sim
