// TXTEST.COM: sends a counted stream of bytes through the serial port layer
// as fast as the line takes them, takes whatever arrives meanwhile, and
// reports the count and CRC-32 of each direction, so that the far end can
// tell whether anything was lost, doubled or changed on the way.
//
//     TXTEST port speed handshake count
//
// Opens `port` (1-4) at `speed` with 8 data bits, no parity and flow control
// `handshake` (0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both), arms the carrier-lost
// event, waits four timer ticks (a link that comes up on DTR would lose the
// first bytes), and sends `count` bytes (up to 2^31 - 1) of a seeded stream in
// which every byte value occurs (0x11 and 0x13 left out with XON/XOFF on).
// It sends only when transmit_ready says the byte goes at once, and takes
// a received byte whenever one waits (serial/serial.h says why).  After
// the last byte it waits until the transmitter is empty and the line has
// been quiet for two timer ticks (finish_sending, each wait at most about
// five seconds), taking what still arrives, so that the last bytes have
// reached the far end before the port is closed.  Then it prints
//     sent <count> <CRC-32 as 8 upper-case hex digits> CR LF
//     received <count> <CRC-32> CR LF
// and closes the port.  When the carrier is lost first it prints
// "CARRIER LOST" CR LF instead.  Wrong arguments: a one-line usage text and
// exit code 1; no controller at the port: "No serial port at COMn" and exit
// code 1.
//
// The CRC is stream_check.h's CRC-32, as RXTEST's.
#include "examples/txtest/txtest.h"

#include "console/console.h"
#include "console/read_number.h"
#include "examples/open_line/open_line.h"
#include "examples/stream_check/stream_check.h"
#include "hw/platform.h"
#include "serial/carrier_event.h"
#include "serial/serial.h"

namespace txtest {

uint8_t next_stream_byte(uint32_t& state, bool xon_xoff) {
    for (;;) {
        state = state * 1103515245u + 12345u;
        const uint8_t byte = static_cast<uint8_t>(state >> 24);
        if (!xon_xoff || (byte != XON && byte != XOFF)) return byte;
    }
}

}  // namespace txtest

namespace {

using namespace stream_check;

constexpr CountedText USAGE = counted_text("Usage: TXTEST port speed handshake count\r\n");
constexpr CountedText CARRIER_LOST = counted_text("CARRIER LOST\r\n");
constexpr CountedText SENT = counted_text("sent ");
constexpr CountedText RECEIVED = counted_text("received ");

constexpr uint8_t WORDS = 4;
// After the last byte: the transmitter empty, then two ticks with nothing
// arriving.
constexpr uint16_t QUIET_TICKS = 2;
// After open_port, before the first byte: some links come up only once
// they see DTR (DOSBox's nullmodem with usedtr polls it every 50 ms, a
// modem set to &D), and would lose the first bytes.
constexpr uint16_t START_TICKS = 4;

PROGRAM_DATA volatile int16_t carrier_lost;

void on_carrier_lost() { carrier_lost = 1; }

// One direction's account: bytes and their running CRC.
struct Account {
    uint32_t count;
    uint32_t crc;
    void add(uint8_t byte) {
        crc = crc32_update(crc, byte);
        ++count;
    }
};

PROGRAM_DATA Account received;

// Takes one received byte if one waits.  Returns true when it took one.
// data_waiting raises the carrier-lost event (carrier watch 2) when DCD is
// off; the event's check point follows.
bool take_one() {
    const int16_t waiting = data_waiting();
    carrier_event_check();
    if (!waiting) return false;
    received.add(static_cast<uint8_t>(read_byte()));
    return true;
}

// "<label><count> <crc>" CR LF on the console.
void print_account(const CountedText& label, const Account& account) {
    char line[24];
    const uint16_t length = format_result(account.count, account.crc ^ CRC32_START, line);
    console_write(label);
    console_write(CountedText{length, line});
}

// After the last byte: the line idle (finish_sending), then what arrived
// meanwhile taken, again until a quiet spell brought nothing (a link may
// still hold bytes: serial/serial.h, finish_sending).
void finish_line() {
    bool took = true;
    while (took && !carrier_lost && finish_sending(QUIET_TICKS)) {
        took = false;
        while (take_one()) took = true;
    }
}

}  // namespace

uint8_t txtest_main(const uint8_t* tail, uint16_t size) {
    const uint8_t* start[WORDS];
    uint16_t length[WORDS];
    int32_t port, speed, handshake, count;
    if (!split_words(tail, size, WORDS, start, length) ||
        !read_integer(start[0], length[0], 1, 4, &port) ||
        !read_integer(start[1], length[1], LOWEST_SPEED, HIGHEST_SPEED, &speed) ||
        !read_integer(start[2], length[2], HANDSHAKE_NONE, HANDSHAKE_BOTH, &handshake) ||
        !read_integer(start[3], length[3], 0, 0x7FFFFFFF, &count)) {
        console_write(USAGE);
        return 1;
    }
    crc32_init();
    const bool xon_xoff = handshake == HANDSHAKE_XON_XOFF || handshake == HANDSHAKE_BOTH;

    // Without a controller every byte would go nowhere and look sent.
    if (!open_line(static_cast<int16_t>(port), speed, static_cast<int16_t>(handshake))) return 1;
    carrier_lost = 0;
    carrier_event_set_handler(on_carrier_lost);
    carrier_event_arm();

    Account sent{0, CRC32_START};
    received = Account{0, CRC32_START};
    for (TickLimit start(START_TICKS); !start.passed() && !carrier_lost;) take_one();
    uint32_t state = txtest::STREAM_SEED;
    uint8_t next = txtest::next_stream_byte(state, xon_xoff);
    const uint32_t wanted = static_cast<uint32_t>(count);
    while (sent.count < wanted && !carrier_lost) {
        if (transmit_ready()) {
            // It goes at once; a wait that gives up (CTS dropped in
            // between and the carrier gone) is a lost carrier.
            if (!transmit_byte(next)) {
                carrier_lost = 1;
                break;
            }
            sent.add(next);
            next = txtest::next_stream_byte(state, xon_xoff);
        }
        take_one();
    }
    if (!carrier_lost) finish_line();

    if (carrier_lost) {
        console_write(CARRIER_LOST);
    } else {
        print_account(SENT, sent);
        print_account(RECEIVED, received);
    }
    carrier_event_disarm();
    close_port();
    return 0;
}
