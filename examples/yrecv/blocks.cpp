// YRECV's block reception: bytes within time limits, answers sent within
// a CTS limit, a block checked, the line purged after a damaged one.
#include "examples/yrecv/receiver.h"

#include "console/console.h"
#include "hw/platform.h"
#include "serial/carrier_event.h"
#include "serial/serial.h"

namespace yrecv {

using namespace ymodem_common;

PROGRAM_DATA Run run;

void on_carrier_lost() { run.carrier_lost = 1; }

bool streaming() { return run.want == WANT_STREAM; }

namespace {

constexpr CountedText CANCEL = counted_text("\x18\x18");

// The next received byte, or TIMED_OUT when none comes within `limit`, or
// CARRIER_GONE once the carrier-lost event has been handled, or ESCAPED.
int16_t receive_byte(TickLimit& limit) {
    for (;;) {
        if (data_waiting()) return read_byte();
        carrier_event_check();
        if (run.carrier_lost) return CARRIER_GONE;
        if (escape_pressed()) return ESCAPED;
        if (limit.passed()) return TIMED_OUT;
    }
}

// What a transfer ends with when `c`, a byte wanted, did not come: the
// carrier or Esc, or `otherwise`.
Outcome ended(int16_t c, Outcome otherwise) {
    if (c == CARRIER_GONE) return LOST;
    return c == ESCAPED ? STOPPED : otherwise;
}

int16_t receive_byte(uint16_t ticks) {
    TickLimit limit(ticks);
    return receive_byte(limit);
}

// With RTS/CTS YRECV waits for CTS itself, within BYTE_TICKS, and sends
// nothing when it stays off.
bool clear_to_send() { return !run.rts_cts || wait_for_cts(BYTE_TICKS, nullptr); }

}  // namespace

void send(uint8_t byte) {
    if (clear_to_send()) transmit_byte(byte);
}

// Ends the exchange from our side: CAN CAN.
void cancel() {
    if (clear_to_send()) transmit_text(CANCEL);
}

// Takes bytes until the line has been silent for PURGE_TICKS (at most for
// PURGE_LIMIT_TICKS), then empties the ring: what follows a damaged block
// must not be taken as the start of the next one.  The bytes are read, not
// only flushed, so that a peer held by RTS is released as the ring drains.
// A sender waits for the answer once its block is out, so the line goes
// quiet right after the block: a few ticks tell.
void purge() {
    TickLimit total(PURGE_LIMIT_TICKS);
    while (receive_byte(PURGE_TICKS) >= 0 && !total.passed()) {
    }
    flush_receive();
}

// Receives one block into `run`, waiting at most `wait_ticks` for its first
// byte and BYTE_TICKS for each of the others.
Outcome receive_block(uint16_t wait_ticks) {
    TickLimit limit(wait_ticks);
    int16_t c = receive_byte(limit);
    if (c < 0) return ended(c, SILENT);
    if (c == EOT) return END_OF_FILE;
    if (c == CAN) {
        c = receive_byte(BYTE_TICKS);
        if (c == CAN) return SENDER_CANCELLED;
        return ended(c, BAD);
    }
    if (c != SOH && c != STX) return BAD;
    run.length = c == SOH ? 128 : 1024;

    uint8_t number[2];
    uint16_t crc = 0;
    // Block number, its complement, the data, the CRC: the CRC-16 over the
    // data followed by its own CRC is 0.
    for (uint16_t i = 0; i < run.length + 4; ++i) {
        c = receive_byte(BYTE_TICKS);
        if (c < 0) return ended(c, CUT);
        const uint8_t byte = static_cast<uint8_t>(c);
        if (i < 2) {
            number[i] = byte;
        } else {
            if (i < run.length + 2) run.data[i - 2] = byte;
            crc = crc16_update(crc, byte);
        }
    }
    if (static_cast<uint8_t>(number[0] + number[1]) != 0xFF || crc != 0) return BAD;
    run.number = number[0];
    return BLOCK;
}

}  // namespace yrecv
