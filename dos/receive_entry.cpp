// receive_entry() of hw/platform.h: where the serial port layer points the
// port's interrupt vector.
#include "dos/dos.h"
#include "hw/platform.h"

FarAddress receive_entry() { return entry_address(dos_receive_entry); }
