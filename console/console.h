// The console and the clock as every program on the layer uses them:
// counted texts to standard output and waits in timer ticks.
#pragma once
#include <stdint.h>
#include "hw/counted_text.h"

// Writes `text` to standard output, one DOS call per byte.  Returns false
// when a byte could not be written or a break was requested: the rest is
// not written.
bool console_write(CountedText text);

// Waits until the low 16 bits of the BIOS tick count have changed `count`
// times.
void wait_ticks(uint16_t count);
