// The console and the clock as every program on the layer uses them:
// counted texts to standard output and waits in timer ticks.
#pragma once
#include <stdint.h>
#include "hw/counted_text.h"

// Writes `text` to standard output, one DOS call per byte.  Returns false
// when a byte could not be written or a break was requested: the rest is
// not written.
bool console_write(CountedText text);

// The decimal digits of `value` into `digits`, the last digit first.
// Returns how many there are (1 to 10).
uint8_t decimal_digits(uint32_t value, char digits[10]);

// Waits until the low 16 bits of the BIOS tick count have changed `count`
// times.
void wait_ticks(uint16_t count);

// A time limit in timer ticks, counted as changes of the tick count, so
// that neither the 16-bit wrap nor midnight shortens it.  The clock is first
// read when the limit is first tested: passed() is true once the tick count
// has changed `ticks` times since then.
struct TickLimit {
    uint16_t left;
    uint16_t last;
    bool started;
    explicit TickLimit(uint16_t ticks) : left(ticks), last(0), started(false) {}
    bool passed();
};
