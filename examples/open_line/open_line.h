// The port opened as the example programs open it, and the one line they
// print when nothing answers there.
#pragma once
#include <stdint.h>

// Opens `port` (1-4) at `speed` with 8 data bits, no parity, the port's
// standard line and flow control `handshake`.  False, after the line "No
// serial port at COMn", when nothing answered at the port's address
// (open_port left serial_state.configured 0): nothing can come or go
// there, and the port is not open.
bool open_line(int16_t port, int32_t speed, int16_t handshake);
