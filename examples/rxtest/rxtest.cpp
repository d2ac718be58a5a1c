// RXTEST.COM: takes a counted stream of bytes through the serial port layer
// and reports how many it took and their CRC-32, so that a peer on the far
// end of the line can tell whether anything was lost, doubled or changed.
//
//     RXTEST port speed handshake count pause
//
// Opens `port` (1-4) at `speed` (50-115200) with 8 data bits, no parity
// and flow control `handshake` (0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both), arms
// the carrier-lost event, and takes `count` bytes (up to 2^31 - 1) with
// data_waiting and read_byte, waiting `pause` timer ticks after every 256
// bytes taken so that the ring fills and flow control has to hold the peer.  Then it prints
//     <count> <CRC-32 as 8 upper-case hex digits> CR LF
// sends "DONE" CR LF to the peer, waits until the transmitter is empty and
// closes the port.  When the carrier is lost first it prints "CARRIER LOST"
// CR LF instead.  Wrong arguments: a one-line usage text and exit code 1;
// no controller at the port: "No serial port at COMn" and exit code 1.
//
// The CRC is stream_check.h's CRC-32.
#include "examples/rxtest/rxtest.h"

#include "console/console.h"
#include "console/read_number.h"
#include "examples/open_line/open_line.h"
#include "examples/stream_check/stream_check.h"
#include "hw/platform.h"
#include "serial/carrier_event.h"
#include "serial/serial.h"

namespace {

using namespace stream_check;

constexpr CountedText USAGE = counted_text("Usage: RXTEST port speed handshake count pause\r\n");
constexpr CountedText CARRIER_LOST = counted_text("CARRIER LOST\r\n");
constexpr CountedText DONE = counted_text("DONE\r\n");

constexpr uint16_t BATCH = 256;  // bytes taken between two pauses
constexpr uint8_t WORDS = 5;

// Set by the carrier-lost event's handler, which runs at the event-check
// point of the receive loop.
PROGRAM_DATA volatile int16_t carrier_lost;

void on_carrier_lost() { carrier_lost = 1; }

}  // namespace

uint8_t rxtest_main(const uint8_t* tail, uint16_t size) {
    const uint8_t* start[WORDS];
    uint16_t length[WORDS];
    int32_t port, speed, handshake, count, pause;
    if (!split_words(tail, size, WORDS, start, length) ||
        !read_integer(start[0], length[0], 1, 4, &port) ||
        !read_integer(start[1], length[1], LOWEST_SPEED, HIGHEST_SPEED, &speed) ||
        !read_integer(start[2], length[2], 0, 3, &handshake) ||
        !read_integer(start[3], length[3], 0, 0x7FFFFFFF, &count) ||
        !read_integer(start[4], length[4], 0, 0xFFFF, &pause)) {
        console_write(USAGE);
        return 1;
    }
    crc32_init();

    // Without a controller no byte can arrive: the wait would never end.
    if (!open_line(static_cast<int16_t>(port), speed, static_cast<int16_t>(handshake))) return 1;
    carrier_event_set_handler(on_carrier_lost);
    carrier_event_arm();

    const uint32_t wanted = static_cast<uint32_t>(count);
    uint32_t taken = 0;
    uint32_t crc = CRC32_START;
    uint16_t in_batch = 0;
    while (taken < wanted) {
        const int16_t waiting = data_waiting();
        carrier_event_check();
        if (carrier_lost) break;
        if (!waiting) continue;
        const uint8_t byte = static_cast<uint8_t>(read_byte());
        crc = crc32_update(crc, byte);
        ++taken;
        if (++in_batch == BATCH) {
            in_batch = 0;
            wait_ticks(static_cast<uint16_t>(pause));
        }
    }

    if (carrier_lost) {
        console_write(CARRIER_LOST);
    } else {
        char line[24];
        console_write(CountedText{format_result(taken, crc ^ CRC32_START, line), line});
        transmit_text(DONE);
        // The text gone and a quiet tick: close_port may drop DTR, and a
        // modem or a line that hangs up on DTR would otherwise cut it off.
        finish_sending(1);
    }
    carrier_event_disarm();
    close_port();
    return 0;
}
