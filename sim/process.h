// What the simulated PC does for the program it runs, as DOS and the
// program's own start-up do it on the real machine: the process start when
// the machine powers on, and what the program's interrupt entry
// (receive_entry()) runs.
#pragma once

namespace sim {

// DOS loads the program: every object of PROGRAM_DATA (hw/platform.h) is
// zeroed, then the libraries linked in get their initial state
// (library_startup).
void process_start();

// Supplied by sim/receive_entry.cpp, the one file of sim/ that knows the
// serial port layer (as dos/receive_entry.cpp is on DOS):
// The layer's initial state, before the program proper runs.
void library_startup();
// The program's interrupt entry, called with interrupts off: the layer's
// receive interrupt.
void program_interrupt();

}  // namespace sim
