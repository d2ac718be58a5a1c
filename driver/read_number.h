// Reading numbers from text, with integer arithmetic only.
//
// Values are IEEE-754 double precision, carried as their 64-bit patterns so
// that the same code runs on a machine without a floating-point unit.
#pragma once
#include <stdint.h>

using DoubleBits = uint64_t;

// Reads a number from the start of `text` (at most `length` bytes) and stores
// the double nearest to it in *value.  Returns false on a conversion error.
bool read_number(const uint8_t* text, uint16_t length, DoubleBits* value);

// Rounds `value` to the nearest integer, halfway cases to the even one, and
// stores it in *result.  Returns false when the rounded value lies outside
// [minimum, maximum].
bool round_to_integer(DoubleBits value, int32_t minimum, int32_t maximum,
                      int32_t* result);
