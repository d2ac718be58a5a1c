// Console output and tick waits on the platform services.
#include "console/console.h"

#include "hw/platform.h"

bool console_write(CountedText text) {
    for (uint16_t i = 0; i < text.count; ++i) {
        if (!display_output(static_cast<uint8_t>(text.bytes[i]))) return false;
    }
    return true;
}

uint8_t decimal_digits(uint32_t value, char digits[10]) {
    uint8_t n = 0;
    do {
        // Taking the remainder first stores 305 as '5', '0', '3'; zero still gets one pass and
        // gives a single '0'.
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return n;
}

void wait_ticks(uint16_t count) {
    if (count == 0) return;
    uint16_t reference = tick_count_low();
    while (count != 0) {
        const uint16_t now = tick_count_low();
        // Testing for a difference rather than an order makes the wrap from 0xFFFF to 0 count as
        // one change.
        if (now != reference) {
            --count;
            reference = now;
        }
    }
}

bool TickLimit::passed() {
    const uint16_t now = tick_count_low();
    if (!started) {
        started = true;
    } else if (now != last && left != 0) {
        // Guarded against going below 0, so a limit that has passed stays passed on later calls.
        --left;
    }
    last = now;
    return left == 0;
}
