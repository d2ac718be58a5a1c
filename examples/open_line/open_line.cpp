/*
 * Opens a serial port and reports a missing controller on the console.
 */
#include "examples/open_line/open_line.h"

#include "console/console.h"
#include "serial/serial.h"

bool open_line(int16_t port, int32_t speed, int16_t handshake) {
    open_port(port, DEFAULT_LINE, 8, PARITY_NONE, speed, handshake);
    if (serial_state.configured) return true;
    static constexpr char TEXT[] = "No serial port at COM?\r\n";
    char line[sizeof TEXT - 1];
    for (uint16_t i = 0; i < sizeof line; ++i) line[i] = TEXT[i];
    // The '?' is third from the end, before CR LF; one digit fits, so port 2 gives COM2.
    line[sizeof line - 3] = static_cast<char>('0' + port);
    console_write(CountedText{sizeof line, line});
    return false;
}
