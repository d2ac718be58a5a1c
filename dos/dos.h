// What the DOS start-up (crt0.S, start.cpp), the platform services
// (platform.cpp, receive_entry.*) and the programs share.
#pragma once
#include <stdint.h>
#include "hw/platform.h"

// The start-up calls program_main() (hw/platform.h) once the processor is
// known to be a 386 or later and DOS 2.10 or later, and the break and
// critical-error handlers are in place.

extern "C" {

// Interrupt entry points in crt0.S and receive_entry.S.  Not callable from
// C++: only their addresses are used, as interrupt vectors.
void dos_receive_entry();
void dos_break_entry();
void dos_critical_entry();

// Set by dos_break_entry and dos_critical_entry, cleared and tested by
// display_output().
extern volatile uint8_t dos_output_stopped;

// Set by dos_critical_entry on every critical error; the file services
// clear it before their DOS call and find it set after one.  Both flags
// live in crt0.S, side by side, so that the handler sets them with one
// store.
extern volatile uint8_t dos_critical_error;

// What dos_critical_entry answers DOS when Fail is allowed: Fail from DOS
// 3.0 on, Ignore (0) on DOS 2; set by the start-up.
extern uint8_t dos_critical_answer;

// Set by dos_critical_entry when DOS is about to end the process on a
// critical error, before it calls dos_abort_cleanup(): DOS may not be
// called from then on, and set_vector() writes the interrupt table itself.
extern volatile uint8_t dos_in_critical_error;

// Puts back what the program changed in the machine, with no DOS call,
// before DOS ends the process on a critical error.  The start-up's default
// does nothing; receive_entry.S closes the serial port.
void dos_abort_cleanup();

// Sets up the libraries linked into the program before program_main()
// runs: the serial port layer's initial state (receive_entry.cpp, linked
// with the layer); nothing in a program without it.
void dos_library_startup();

// Called by crt0.S once the processor and the DOS version are known to do,
// with the segment registers, the stack, .bss and the two handlers set up.
[[noreturn]] void dos_start();

}  // extern "C"
