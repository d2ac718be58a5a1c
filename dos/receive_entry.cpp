// receive_entry() of hw/platform.h: where the serial port layer points the
// port's interrupt vector; and the port's restoring when DOS ends the
// process on a critical error (crt0.S), so that the receive handler is
// never left installed in memory DOS gives back.
#include "dos/dos.h"
#include "hw/platform.h"
#include "serial/serial.h"

FarAddress receive_entry() { return entry_address(dos_receive_entry); }

extern "C" void dos_abort_cleanup() { close_port(); }
