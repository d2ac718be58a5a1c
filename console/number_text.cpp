// The scanning of number texts, shared by read_number and
// read_rounded_integer.
//
// Choices made here:
// - A radix number whose digits do not fit in 32 bits stops at the digit
//   that would overflow.  Its value is that of the digits before it, read
//   as usual (16-bit when the upper half is 0); since the next character is
//   then a digit, no type character is looked at and it is never an error.
// - In the decimal form, carriage returns are ignored like blanks, tabs and
//   line feeds also before the sign ("\r-5" reads as -5); only the radix
//   prefix must come right after the leading blanks, tabs and line feeds.
// - An exponent letter is taken even when no mantissa digit came before it
//   ("E5%" is a decimal number with an exponent, so the "%" is an error).
// - The exponent's digits are clamped at a few hundred thousand: the text is
//   at most 65535 bytes long, so any clamped exponent is far outside the
//   range of doubles and still gives the correct overflow or zero.
#include "console/number_text.h"

#include "hw/platform.h"

namespace {

// The reading in progress.  It lives in a static record rather than on the
// stack, as does `scanned`: real-mode code reaches them by fixed addresses,
// which keeps the code small.  Nothing is kept between calls.
struct Scanner {
    const uint8_t* at;
    const uint8_t* end;
    uint32_t skip;     // see next()
    int32_t exponent;  // digits of the exponent
    uint8_t radix;
    uint8_t state;  // what the number has shown so far: POINT, EXPONENT, DIGIT
};
PROGRAM_DATA Scanner scan;

constexpr uint8_t POINT = 1, EXPONENT = 2, DIGIT = 4;

// Bits of `Scanner::skip`: the characters c that next() skips, as bit c - 1.
constexpr uint32_t SKIP_LEADING = 1ul << (' ' - 1) | 1ul << ('\t' - 1) | 1ul << ('\n' - 1);
constexpr uint32_t SKIP_INSIDE = SKIP_LEADING | 1ul << ('\r' - 1);

// The text being read: the next byte, 0 at the end, after the characters
// that `scan.skip` names.  Lower-case letters come as upper-case ones; the
// bytes from 0x7B up move down by 0x20 too, which makes none of them a
// digit, a letter or a sign that the reading looks for.
uint8_t next() {
    const uint8_t* at = scan.at;
    uint8_t c;
    for (;; ++at) {
        c = at < scan.end ? *at : 0;
        if (c >= 'a') c -= 0x20;
        uint8_t bit = c - 1;
        if (bit >= 32 || !(scan.skip >> bit & 1)) break;
    }
    scan.at = at;
    return c;
}

// An optional sign: true for "-".
bool take_sign() {
    uint8_t c = next();
    if (c != '+' && c != '-') return false;
    ++scan.at;
    return c == '-';
}

}  // namespace

PROGRAM_DATA NumberText scanned;

uint32_t scan_number(const uint8_t* text, uint16_t length) {
    Scanner& s = scan;
    NumberText& t = scanned;
    s.at = text;
    s.end = text + length;
    s.skip = SKIP_LEADING;
    s.exponent = 0;
    s.radix = 10;
    s.state = 0;
    t = NumberText{};
    uint8_t c = next();
    if (c == '&') {
        // The radix form skips nothing after its leading blanks.
        s.skip = 0;
        ++s.at;
        s.radix = 8;
        c = next();
        if (c == 'H') s.radix = 16;
        if (c == 'H' || c == 'O') ++s.at;
    } else {
        // The decimal form ignores blanks, tabs, line feeds and carriage
        // returns everywhere.
        s.skip = SKIP_INSIDE;
    }
    t.negative = take_sign();
    bool exponent_negative = false;
    for (;;) {
        c = next();
        uint8_t d = c - '0';
        if (d > 9) {
            d = c - 'A' + 10;    // A to F: 10 to 15; the rest at least 16 or ...
            if (d < 10) d = 99;  // ... below 10, from ":" to "@"
        }
        if (d < s.radix) {
            s.state |= DIGIT;
            if (s.state & EXPONENT) {
                if (s.exponent < 100000) s.exponent = s.exponent * 10 + d;
            } else {
                // A radix number has 32 bits at most: it stops at a digit that
                // would overflow them, the 9th significant one in hexadecimal,
                // the 12th in octal or the 11th after a first one above 3.
                uint8_t n = t.count;
                if (s.radix == 16 ? n == 8
                                  : s.radix == 8 && (n == 11 || (n == 10 && t.digit[0] > 3))) {
                    break;
                }
                if (n < 18) {
                    if (n || d) t.digit[t.count++] = d;
                    if (s.state & POINT) --t.power;
                } else if (!(s.state & POINT)) {
                    ++t.power;
                }
            }
        } else if (s.radix != 10) {
            break;
        } else if (c == '.' && !(s.state & (POINT | EXPONENT))) {
            s.state |= POINT;
        } else if ((c == 'E' || c == 'D') && !(s.state & EXPONENT)) {
            s.state |= EXPONENT;
            ++s.at;
            exponent_negative = take_sign();
            continue;
        } else {
            break;
        }
        ++s.at;
    }
    t.power += exponent_negative ? -s.exponent : s.exponent;
    if (!t.count) t.power = 0;
    uint32_t u = 0;
    if (s.radix != 10) {
        for (uint8_t j = 0; j < t.count; ++j) {
            u = u * s.radix + t.digit[j];
            t.digit[j] = 0;  // not decimal digits
        }
        t.count = 0;
        if (t.negative) u = 0 - u;
        // The 16-bit reading, unless the upper half is in use or "&" follows.
        if (u >> 16 == 0 && c != '&') u = static_cast<uint32_t>(static_cast<int16_t>(u));
        t.negative = u >> 31;
        if (t.negative) u = 0 - u;
    }
    t.whole = u;

    if (c != '%' && c != '&') return 0xFFFFFFFF;
    if (s.state != DIGIT || t.power) return 0;
    return (c == '%' ? 0x7FFFu : 0x7FFFFFFFu) + t.negative;
}
