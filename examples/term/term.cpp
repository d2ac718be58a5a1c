// TERM: the smallest terminal on the serial port layer, and the program to
// copy for one of your own.
//
//     TERM port speed handshake
//
// Opens `port` (1-4) at `speed` (50-115200) with 8 data bits, no parity and
// flow control `handshake` (0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both), with
// no watch on the carrier (a modem that has no caller has none).  Then,
// until Esc (or the end of a file given with <): every byte that arrives is
// shown as it is, and every key read from standard input (the keyboard, or
// the file) goes to the port, from four timer ticks after the port opened
// on (a modem that follows DTR needs a moment).  A standard input that
// gives no keys (NUL, or the serial line itself after CTTY) ends it at once.
// A key without a character (F1, an arrow: DOS gives 0 and its scan code)
// is not sent.
//
// Keys wait in a buffer of 64 while the line takes them more slowly than
// they come; while the buffer is full, no key is read, so none from a file
// is lost.  A line that takes nothing for a second (CTS off, or an XOFF
// that never ends) is held: keys are then read again but dropped, so that
// Esc can still end TERM.
//
// After Esc (or the file's end): the keys read before it still go out (unless the line is
// held), and once the transmitter is empty and the line has been quiet for
// a second (at most about six seconds), what arrived is shown and the port
// is given back as it was found.  Exit code 0.
//
// Wrong arguments: a one-line usage text and exit code 1; no controller at
// the port: "No serial port at COMn" and exit code 1.  When the console
// output fails (a device error) or a break is requested while something is
// shown (Ctrl-C, Ctrl-Break), TERM gives the port back at once and ends
// with exit code 1.
#include "examples/term/term.h"

#include "console/console.h"
#include "console/read_number.h"
#include "examples/open_line/open_line.h"
#include "examples/stream_check/stream_check.h"
#include "hw/platform.h"
#include "serial/serial.h"

namespace {

constexpr CountedText USAGE = counted_text(
    "Usage: TERM port speed handshake  (port 1-4, speed 50-115200, handshake 0 none,"
    " 1 XON/XOFF, 2 RTS/CTS, 3 both; Esc ends)\r\n");
constexpr CountedText READY = counted_text("TERM: Esc ends\r\n");

constexpr uint8_t WORDS = 3;
constexpr uint16_t START_TICKS = 4;     // after the port opened, before the first key goes
constexpr uint16_t HELD_TICKS = 18;     // a key waited so long: the line is held
constexpr uint16_t QUIET_TICKS = 18;    // at the end: the line quiet for a second
constexpr uint16_t SHOWN_AT_ONCE = 64;  // arrivals shown before the keys are looked at
constexpr uint16_t TYPED_SIZE = 64;

// The run's state, zeroed at the program's start.
struct Run {
    uint8_t typed[TYPED_SIZE];  // keys read and not yet sent, from typed_first
    uint16_t typed_first;
    uint16_t typed_count;
    bool scan_code_next;  // a 0 came: the next key is a scan code
    bool ending;          // Esc was read
    uint16_t last_tick;   // the tick count last read
    uint16_t ticks;       // tick changes since the port opened
    uint16_t moved;       // ticks when the line last took a key, or none waited
};
PROGRAM_DATA Run run;

// Counts a change of the tick count since the last call.
void count_ticks() {
    const uint16_t now = tick_count_low();
    if (now == run.last_tick) return;
    run.last_tick = now;
    ++run.ticks;
}

// Keys wait and the line has taken none of them for HELD_TICKS.
bool line_held() {
    return run.typed_count != 0 && static_cast<uint16_t>(run.ticks - run.moved) >= HELD_TICKS;
}

// Shows up to `most` received bytes as they are.  False once the console
// output failed or a break was requested.
bool show_arrivals(uint16_t most) {
    for (uint16_t n = 0; n < most && data_waiting(); ++n) {
        if (!display_output(static_cast<uint8_t>(read_byte()))) return false;
    }
    return true;
}

// Reads one key if one waits and there is room for it (or the line is
// held: then it is dropped); Esc ends, as does the end of a redirected
// file (or a standard input that gives no keys at all); a key without a
// character is left out.
void take_key() {
    const bool full = run.typed_count == TYPED_SIZE;
    if (run.ending || (full && !line_held())) return;
    if (!key_waiting()) {
        run.ending = keys_ended() != 0;
        return;
    }
    const uint8_t key = read_key();
    if (run.scan_code_next) {
        run.scan_code_next = false;
    } else if (key == 0) {
        run.scan_code_next = true;
    } else if (key == KEY_ESC) {
        run.ending = true;
    } else if (!full) {
        run.typed[(run.typed_first + run.typed_count++) % TYPED_SIZE] = key;
    }
}

// Sends the oldest waiting key when the line takes it at once.
void send_key() {
    if (run.ticks < START_TICKS) return;
    if (run.typed_count == 0) {
        run.moved = run.ticks;
        return;
    }
    if (!transmit_ready()) return;
    transmit_byte(run.typed[run.typed_first]);
    run.typed_first = (run.typed_first + 1) % TYPED_SIZE;
    --run.typed_count;
    run.moved = run.ticks;
}

// After Esc: the keys read before it have gone (or the line is held).
bool done() { return run.ending && (run.typed_count == 0 || line_held()); }

}  // namespace

uint8_t term_main(const uint8_t* tail, uint16_t size) {
    const uint8_t* start[WORDS];
    uint16_t length[WORDS];
    int32_t port, speed, handshake;
    if (!stream_check::split_words(tail, size, WORDS, start, length) ||
        !read_integer(start[0], length[0], 1, 4, &port) ||
        !read_integer(start[1], length[1], stream_check::LOWEST_SPEED, stream_check::HIGHEST_SPEED,
                      &speed) ||
        !read_integer(start[2], length[2], HANDSHAKE_NONE, HANDSHAKE_BOTH, &handshake)) {
        console_write(USAGE);
        return 1;
    }
    if (!open_line(static_cast<int16_t>(port), speed, static_cast<int16_t>(handshake))) return 1;
    set_carrier_watch(CARRIER_WATCH_OFF);
    run.last_tick = tick_count_low();

    bool shown = console_write(READY);
    while (shown && !done()) {
        count_ticks();
        shown = show_arrivals(SHOWN_AT_ONCE);
        take_key();
        send_key();
    }
    if (shown) {
        // The last key on its way and the far end's answer in the ring.
        finish_sending(QUIET_TICKS);
        shown = show_arrivals(RX_RING_SIZE);
    }
    close_port();
    return shown ? 0 : 1;
}
