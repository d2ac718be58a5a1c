// KAVREL's command driver: reads "KAVREL port speed" from the command tail,
// and when the modem on that port has no carrier, sends it AT and ATH1 so it
// goes off-hook and callers hear busy.
#include "driver/driver.h"

#include "console/console.h"
#include "console/read_number.h"
#include "hw/com_ports.h"
#include "hw/platform.h"
#include "hw/uart8250.h"
#include "serial/serial.h"

namespace {

constexpr uint8_t BLANK = 0x20;
constexpr uint8_t CR = 0x0D;
constexpr uint16_t PAUSE_TICKS = 3;

// The usage screen's title is the program's name and release (the
// project's version, which the release archive's check compares).  Each
// text carries its own CR LF line ends: one text for the carrier
// message and one for the whole usage screen.  console_write stops at the
// first byte that fails, so the lines after it are not written either.
constexpr CountedText CARRIER_MESSAGE = counted_text("No Carrier... Make modem busy\r\n");
constexpr char OFF_HOOK_SEQUENCE[] = "AT\r\nATH1\r\n";

constexpr CountedText USAGE_SCREEN = counted_text(
    "\r\n"
    "KAVREL 1.0\r\n"
    "Compiled on September 29, 1992\r\n"
    "\r\n"
    "KAVREL will detect if the modem CARRIER signal\r\n"
    "is LOW, and if so will place the moden in the\r\n"
    "'off-hook' or 'busy' state.\r\n"
    "\r\n"
    "Usage:\r\n"
    "KAVREL port speed\r\n"
    "Example: KAVREL 1 38400\r\n");

void show_usage() { console_write(USAGE_SCREEN); }

// The four standard base addresses are 0x2E8 with or without 0x100 and
// 0x10; those two bits tell the port number.  Tested in two lines rather
// than looked up in the port table, which takes less code.
constexpr bool is_standard_base(int32_t port) { return (port & ~0x110) == 0x2E8; }
constexpr int16_t standard_port_of(int32_t base) {
    return static_cast<int16_t>(4 - (base >> 8 & 1) - (base >> 3 & 2));
}
static_assert(is_standard_base(com::PORT_BASE[0]) && standard_port_of(com::PORT_BASE[0]) == 1 &&
                  is_standard_base(com::PORT_BASE[1]) && standard_port_of(com::PORT_BASE[1]) == 2 &&
                  is_standard_base(com::PORT_BASE[2]) && standard_port_of(com::PORT_BASE[2]) == 3 &&
                  is_standard_base(com::PORT_BASE[3]) && standard_port_of(com::PORT_BASE[3]) == 4,
              "the standard base addresses and their port numbers");

// The lowest speed KAVREL sets.  A byte of the off-hook sequence must have
// left the holding register before the next one comes, three ticks later
// (165 ms): a character of 10 bits (8N1) lasts longer than that below about
// 61 bit/s, and transmit_byte then gives up on the busy transmitter, so the
// modem would get a broken command after the busy-out message.  75 bit/s
// (133 ms a character) is the lowest standard speed that leaves a margin.
constexpr uint32_t LOWEST_SPEED = 75;
static_assert(10 * 1000 / LOWEST_SPEED < 3 * 10000 / 182, "a character (ms) within 3 ticks");

// Whether KAVREL takes `speed`: 0 (the speed as found), or 75 to 115200
// bit/s.  Above that there is no divisor; below LOWEST_SPEED the off-hook
// sequence would go out broken.
bool speed_accepted(int32_t speed) {
    return speed == 0 ||
           static_cast<uint32_t>(speed) - LOWEST_SPEED <= uart::DIVISOR_CLOCK - LOWEST_SPEED;
}

// The port numbers KAVREL accepts: 0 to 4, or one of the four standard base
// addresses (as typed with &H3F8), which stands for its port number.  Any
// other base address would come without its interrupt line, and line 0 is
// the system timer's: hooking it would stop the tick count the pauses wait
// on.  Returns -1 for a refused value.
int16_t port_number(int32_t port) {
    if (port >= 0 && port <= 4) return static_cast<int16_t>(port);
    if (is_standard_base(port)) return standard_port_of(port);
    return -1;
}

// Everything up to the finish step.  Returning is going to the finish step.
void run(const uint8_t* tail, uint16_t size) {
    // The command text: leading blanks skipped, then up to CR or NUL.  The
    // port text runs to its first blank, the speed text from there on.
    const uint8_t* const limit = tail + size;
    const uint8_t* text = tail;
    while (text < limit && *text == BLANK) ++text;
    const uint8_t* end = text;
    const uint8_t* blank = nullptr;
    for (; end < limit && *end != CR && *end != 0; ++end) {
        if (!blank && *end == BLANK) blank = end;
    }
    if (!blank) {  // empty, or a single word
        show_usage();
        return;
    }

    int32_t port;
    int32_t speed;
    // A text that does not read as a number of its 16 or 32 bits ends the
    // run without a word; a refused value gets the usage screen below.
    if (!read_rounded_integer(text, static_cast<uint16_t>(blank - text), 32767, &port) ||
        !read_rounded_integer(blank + 1, static_cast<uint16_t>(end - blank - 1), 2147483647,
                              &speed)) {
        return;
    }
    const int16_t number = speed_accepted(speed) ? port_number(port) : -1;
    if (number < 0) {
        show_usage();
        return;
    }

    open_port(number, DEFAULT_LINE, 8, PARITY_NONE, speed, HANDSHAKE_NONE);
    // No controller at the port's address: shown as for a refused port.
    if (number != 0 && !serial_state.configured) {
        show_usage();
        return;
    }
    if (!carrier_absent()) return;
    if (!console_write(CARRIER_MESSAGE)) return;
    for (uint16_t i = 0; i < sizeof OFF_HOOK_SEQUENCE - 1; ++i) {
        transmit_byte(static_cast<uint8_t>(OFF_HOOK_SEQUENCE[i]));
        wait_ticks(PAUSE_TICKS);
    }
    // Keep DTR on after close_port: a modem set to hang up when DTR drops
    // (&D2) would otherwise go back on-hook as soon as KAVREL ends.
    set_dtr(1);
}

}  // namespace

uint8_t kavrel_main(const uint8_t* tail, uint16_t size) {
    run(tail, size);
    close_port();
    return 0;
}
