// The text of a number, as read_number and read_rounded_integer both see
// it: the scanning of the radix and decimal forms and the type characters,
// without the conversion of the value.
#pragma once
#include <stdint.h>

// A number read from text.  The decimal form keeps its first 18 significant
// digits, the first of them not 0, and counts the ones after them in
// `power`: its value is the integer those digits form, times 10^power.  The
// radix form has no digits here; its value is `whole`.  Either value is
// negated when `negative` is set, also a zero ("-0").
struct NumberText {
    uint32_t whole;     // the radix form's magnitude; 0 for the decimal form
    int32_t power;      // 0 when there are no digits
    uint8_t count;      // digits in `digit`
    uint8_t digit[28];  // 0 to 9 each; 0 past `count` (room for 18
                        // digits after a point that follows 10)
    bool negative;
};

// The number scan_number read last.
extern NumberText scanned;

// Reads the number at the start of `text` (at most `length` bytes) into
// `scanned`.  Returns the largest magnitude its type character allows: 0, a
// conversion error, when "%" or "&" ends a number that is no integer
// constant (digits, no point, no exponent, at most 18 significant digits);
// 32767 ("%") or 2147483647 ("&"), one more for a negative number, after an
// integer constant; else 0xFFFFFFFF.  The magnitude is left to the reader.
uint32_t scan_number(const uint8_t* text, uint16_t length);
