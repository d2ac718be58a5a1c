// A text as a byte count and the address of its bytes, with no terminator:
// what the console writes and the serial port layer sends.
#pragma once
#include <stdint.h>

struct CountedText {
    uint16_t count;
    const char* bytes;
};

// The CountedText of a string literal: its bytes without the terminating
// zero.
template <uint16_t N>
constexpr CountedText counted_text(const char (&bytes)[N]) {
    return CountedText{N - 1, bytes};
}
