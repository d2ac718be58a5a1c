// The text of a number, as read_number and read_rounded_integer both see it: the
// scanning of the radix and decimal forms and the type characters, without
// the conversion of the value.
#pragma once
#include <stdint.h>

// A number read from text: its value is digits * 10^power, negated when
// `negative` is set.  The decimal form keeps its first 18 significant digits
// (digits < 10^18 < 2^60) and counts the ones after them in `power`; the
// radix form gives its value's magnitude, with power 0.
struct NumberText {
  uint64_t digits;
  int32_t power;
  bool negative;  // also for a zero ("-0")
};

// Reads the number at the start of `text` (at most `length` bytes) into
// *number.  Returns false when its type character ("%" or "&") is not
// allowed: a conversion error.
bool scan_number(const uint8_t* text, uint16_t length, NumberText* number);
