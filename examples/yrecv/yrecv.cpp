// YRECV: receives a YMODEM batch through the serial port layer.
//
// The YMODEM exchange is described in examples/ymodem/ymodem.h.
//
// Each file is written to a work file of the run's own (run.arriving,
// created only if no file has that name) and renamed to its own name only when all of it
// has arrived and is closed, before the last EOT is ACKed; on any failure
// that file is deleted, so a file under its own name is always complete.
// YRECV never replaces or deletes a file it did not create, unless the
// command line says /R; a file it refuses or cannot keep is answered with
// CAN CAN, never with the ACK that tells a sender it was delivered.
#include "examples/yrecv/yrecv.h"

#include "console/console.h"
#include "examples/yrecv/receiver.h"
#include "hw/platform.h"
#include "serial/serial.h"

namespace {

using namespace yrecv;
using namespace ymodem_common;

constexpr CountedText USAGE = counted_text(
    "Usage: YRECV port speed handshake [G] [/R]  (port 1-4, handshake 0 none or 2 RTS/CTS;"
    " YMODEM is binary, so XON/XOFF cannot be used; G: YMODEM-G, handshake 2 only;"
    " /R: replace files of the same name)\r\n");

// --- Command line ------------------------------------------------------------

// The command tail: port, speed and handshake as unsigned decimal numbers,
// then optionally G (or g) for YMODEM-G; the switch /R (or /r) may stand
// anywhere, once.  False for any other tail.
bool read_arguments(const uint8_t* tail, uint16_t size, uint32_t value[WORDS], bool& ymodem_g,
                    bool& replace) {
    uint8_t words = 0;
    ymodem_g = false;
    replace = false;
    Words scan{tail, size, 0};
    uint16_t start, length;
    while (scan.next(start, length)) {
        const uint8_t* word = tail + start;
        if (word[0] == '/') {
            if (replace || length != 2 || (word[1] | 0x20) != 'r') return false;
            replace = true;
        } else if (words == WORDS) {
            if (ymodem_g || length != 1 || (word[0] | 0x20) != 'g') return false;
            ymodem_g = true;
        } else if (!read_decimal(word, length, value[words++])) {
            return false;
        }
    }
    return words == WORDS;
}

}  // namespace

uint8_t yrecv_main(const uint8_t* tail, uint16_t size) {
    uint32_t argument[WORDS];
    bool ymodem_g;
    bool replace;
    if (!read_arguments(tail, size, argument, ymodem_g, replace) ||
        !settings_valid(argument, ymodem_g)) {
        console_write(USAGE);
        return 1;
    }
    crc16_init();
    run.rts_cts = argument[HANDSHAKE] == HANDSHAKE_RTS_CTS;
    run.want = ymodem_g ? WANT_STREAM : WANT_CRC;
    run.carrier_lost = 0;
    run.replace = replace;
    run.names = 0;
    run.own[0] = 0;
    batch_failure = nullptr;

    // A disk that fails already here ends the run before the port is
    // touched.
    bool all = clean_up() && make_work_names();
    if (!all) {
        batch_failure = DISK_TEXT;
    } else {
        // The moment open_line gives a link that comes up on DTR keeps the
        // first 'C' from being lost, which would cost a whole START_TICKS.
        if (!open_line(argument)) {
            free_unique_name();
            return 1;
        }
        flush_receive();
        watch_carrier(on_carrier_lost);

        bool first = true;
        for (;;) {
            const FileResult result = receive_file(first);
            first = false;
            if (result == BATCH_END) break;
            if (result != FILE_ARRIVED) all = false;
            if (result == BATCH_FAILED) break;
        }

        // Let the last answer leave the line before close_port changes MCR.
        close_line(1);
    }
    free_unique_name();
    // Failed with no file in progress: before the first file, between
    // two, or before the port was opened.
    if (batch_failure) print_batch_not_finished(batch_failure);
    return all ? 0 : 1;
}
