// What the simulated PC does for the program it runs, as DOS and the
// program's own start-up do it on the real machine: the process start when
// the machine powers on, and what the program's interrupt entry
// (receive_entry()) runs.  sim/receive_entry.cpp supplies both; it is the
// one file of sim/ that knows the serial port layer, as dos/receive_entry.cpp
// is on DOS.
#pragma once

namespace sim {

// DOS loads the program: its static data zeroed, then the start-up of the
// libraries linked in.
void process_start();

// The program's interrupt entry, called with interrupts off: the layer's
// receive interrupt.
void program_interrupt();

}  // namespace sim
