/*
 * Provides a CRC-16, console lines, command words, an Esc check, and the opening, carrier watch
 * and closing of the port. crc16_init must fill the table before crc16_update reads it. open_line
 * narrows the settings without checking them, so settings_valid belongs before it; watch_carrier
 * then works on the open port, and close_line ends the session.
 */
#include "examples/ymodem/ymodem.h"

#include "console/console.h"
#include "examples/open_line/open_line.h"
#include "hw/platform.h"

namespace ymodem_common {

namespace {
PROGRAM_DATA uint16_t crc_table[256];
}

void crc16_init() {
    for (uint16_t n = 0; n < 256; ++n) {
        // The CRC runs high bit first, so the index starts in the top byte: entry 1 reaches 0x8000
        // after seven shifts, and the eighth step leaves 0x1021.
        uint16_t c = static_cast<uint16_t>(n << 8);
        for (uint8_t bit = 0; bit < 8; ++bit) {
            c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
        }
        crc_table[n] = c;
    }
}

uint16_t crc16_update(uint16_t crc, uint8_t byte) {
    return static_cast<uint16_t>((crc << 8) ^ crc_table[((crc >> 8) ^ byte) & 0xFF]);
}

// Text that does not fit is cut off; the two bytes kept free are for the CR LF that print appends
// without a check.
void Line::add(const char* s) {
    while (*s && length < sizeof text - 2) text[length++] = *s++;
}

void Line::add_number(uint32_t value) {
    char digits[10];
    uint8_t n = decimal_digits(value, digits);
    while (n != 0 && length < sizeof text - 2) text[length++] = digits[--n];
}

void Line::print() {
    text[length++] = '\r';
    text[length++] = '\n';
    console_write(CountedText{length, text});
}

bool Words::next(uint16_t& start, uint16_t& length) {
    while (at < size && (tail[at] == ' ' || tail[at] == '\t')) ++at;
    if (at == size || tail[at] == '\r' || tail[at] == 0) return false;
    start = at;
    while (at < size && tail[at] != ' ' && tail[at] != '\t' && tail[at] != '\r' && tail[at] != 0) {
        ++at;
    }
    length = static_cast<uint16_t>(at - start);
    return true;
}

// Returns true at once if CTS is already on; otherwise `meanwhile`, which may be null, runs on
// each pass and ends the wait by returning false.
bool wait_for_cts(uint16_t ticks, bool (*meanwhile)()) {
    TickLimit limit(ticks);
    while (!cts_on()) {
        if ((meanwhile && !meanwhile()) || limit.passed()) return false;
    }
    return true;
}

namespace {
PROGRAM_DATA uint16_t key_tick;  // when the keys were last looked at
PROGRAM_DATA bool escaped;
}  // namespace

bool escape_pressed() {
    const uint16_t now = tick_count_low();
    // The keyboard is polled at most once per tick, and an Esc once seen stays latched; keys read
    // before it are dropped.
    if (escaped || now == key_tick) return escaped;
    key_tick = now;
    while (!escaped && key_waiting()) escaped = read_key() == KEY_ESC;
    return escaped;
}

void print_batch_not_finished(const char* why) {
    Line line{};
    line.add("Batch not finished: ");
    line.add(why);
    line.print();
}

bool read_decimal(const uint8_t* word, uint16_t length, uint32_t& value) {
    // Six digits are enough for 115200 and keep n at or below 999999, so it cannot overflow;
    // `value` is untouched on failure.
    if (length == 0 || length > 6) return false;
    uint32_t n = 0;
    for (uint16_t i = 0; i < length; ++i) {
        if (word[i] < '0' || word[i] > '9') return false;
        n = n * 10 + static_cast<uint8_t>(word[i] - '0');
    }
    value = n;
    return true;
}

bool settings_valid(const uint32_t word[WORDS], bool ymodem_g) {
    return word[PORT] >= 1 && word[PORT] <= 4 && word[SPEED] >= 50 && word[SPEED] <= 115200 &&
           (word[HANDSHAKE] == HANDSHAKE_NONE || word[HANDSHAKE] == HANDSHAKE_RTS_CTS) &&
           (!ymodem_g || word[HANDSHAKE] == HANDSHAKE_RTS_CTS);
}

bool open_line(const uint32_t word[WORDS]) {
    if (!::open_line(static_cast<int16_t>(word[PORT]), static_cast<int32_t>(word[SPEED]),
                     static_cast<int16_t>(word[HANDSHAKE]))) {
        return false;
    }
    wait_ticks(START_DELAY_TICKS);
    return true;
}

void watch_carrier(CarrierEventHandler on_lost) {
    if (carrier_absent()) {
        set_carrier_watch(CARRIER_WATCH_OFF);
        console_write(counted_text("No carrier detect: not watching the carrier\r\n"));
    } else {
        set_carrier_watch(CARRIER_WATCH_EVENT);
        carrier_event_set_handler(on_lost);
        carrier_event_arm();
    }
}

void close_line(uint16_t ticks) {
    // The last bytes must leave before close_port, which may drop DTR and make a modem hang up.
    finish_sending(ticks);
    carrier_event_disarm();
    close_port();
}

}  // namespace ymodem_common
