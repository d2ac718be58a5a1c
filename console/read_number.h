// Reading numbers from text, with integer arithmetic only.
//
// Values are IEEE-754 double precision, carried as their 64-bit patterns so
// that the same code runs on a machine without a floating-point unit.
// read_rounded_integer gives what read_number and round_to_integer give
// together, without forming the double: KAVREL needs only the integer, and
// that takes far less code.
#pragma once
#include <stdint.h>

using DoubleBits = uint64_t;

// Reads a number from the start of `text` (at most `length` bytes) and stores
// the double nearest to it in *value.  Returns false on a conversion error.
bool read_number(const uint8_t* text, uint16_t length, DoubleBits* value);

// Rounds `value` to the nearest integer, halfway cases to the even one, and
// stores it in *result.  Returns false when the rounded value lies outside
// [minimum, maximum].
bool round_to_integer(DoubleBits value, int32_t minimum, int32_t maximum, int32_t* result);

// read_number of `length` bytes at `text`, then round_to_integer into the
// two's-complement range [-maximum - 1, maximum] (maximum 32767 for 16 bits,
// 2147483647 for 32): the same result and the same conversion errors as
// those two in turn.
bool read_rounded_integer(const uint8_t* text, uint16_t length, int32_t maximum, int32_t* result);

// read_rounded_integer of `length` bytes at `text` into [minimum, maximum],
// any range within 32 bits: the same result as read_number and
// round_to_integer(minimum, maximum) in turn.  Returns false on a
// conversion error and for a value outside the range; *result is then left
// as it was.
bool read_integer(const uint8_t* text, uint16_t length, int32_t minimum, int32_t maximum,
                  int32_t* result);
