// The scanning of number texts, shared by read_number and read_rounded_integer.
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
//
// The position in the text lives in a static record rather than on the
// stack: real-mode code reaches it by fixed addresses, which keeps the code
// small.  Nothing is kept between calls.
#include "driver/number_text.h"

namespace {

struct Scanner {
  const uint8_t* at;
  const uint8_t* end;
  uint8_t blank;  // see next()
};
Scanner scan;

// The text being read: the next byte (letters in upper case), 0 at the end.
// With `scan.blank` not 0, blanks, tabs, line feeds and `scan.blank` are
// skipped first.
uint8_t next() {
  for (;;) {
    uint8_t c = scan.at < scan.end ? *scan.at : 0;
    if (c >= 'a' && c <= 'z') c -= 32;
    uint8_t extra = scan.blank;
    if (!extra || (c != ' ' && c != '\t' && c != '\n' && c != extra)) return c;
    ++scan.at;
  }
}

// An optional sign: true for "-".
bool take_sign() {
  uint8_t c = next();
  if (c != '+' && c != '-') return false;
  ++scan.at;
  return c == '-';
}

}  // namespace

bool scan_number(const uint8_t* text, uint16_t length, NumberText* number) {
  Scanner& s = scan;
  s.at = text;
  s.end = text + length;
  uint64_t digits = 0;
  int32_t power = 0;          // of ten, from the digits and the point
  int32_t exponent = 0;       // digits of the exponent
  uint8_t significant = 0;    // significant digits taken into `digits`
  uint8_t part = 0;           // 0 before the point, 1 after it, 2 exponent
  bool digit_seen = false;
  bool exponent_negative = false;
  uint8_t radix = 10;
  s.blank = ' ';
  uint8_t c = next();
  s.blank = 0;
  if (c == '&') {
    ++s.at;
    radix = 8;
    c = next();
    if (c == 'H') radix = 16;
    if (c == 'H' || c == 'O') ++s.at;
  } else {
    // The decimal form ignores blanks, tabs, line feeds and carriage
    // returns everywhere; the radix form skips nothing.
    s.blank = '\r';
  }
  bool negative = take_sign();
  for (;;) {
    c = next();
    uint8_t d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
    if (d < radix) {
      digit_seen = true;
      if (part == 2) {
        if (exponent < 100000) exponent = exponent * 10 + d;
      } else if (significant < 18) {  // a radix number has at most 11
        // A radix number has 32 bits at most: it stops at a digit that
        // would overflow them.
        if (radix != 10 && static_cast<uint32_t>(digits) >> (29 - radix / 16)) break;
        digits = digits * radix + d;
        if (significant || d) ++significant;
        if (part) --power;
      } else if (!part) {
        ++power;
      }
    } else if (radix != 10) {
      break;
    } else if (c == '.' && part == 0) {
      part = 1;
    } else if ((c == 'E' || c == 'D') && part < 2) {
      part = 2;
      ++s.at;
      exponent_negative = take_sign();
      continue;
    } else {
      break;
    }
    ++s.at;
  }
  if (radix != 10) {
    uint32_t u = static_cast<uint32_t>(digits);
    if (negative) u = 0 - u;
    // The 16-bit reading, unless the upper half is in use or "&" follows.
    if (u >> 16 == 0 && c != '&') u = static_cast<uint32_t>(static_cast<int16_t>(u));
    negative = static_cast<int32_t>(u) < 0;
    digits = negative ? 0 - u : u;
  }
  power += exponent_negative ? -exponent : exponent;
  number->digits = digits;
  number->power = power;
  number->negative = negative;

  // Type characters: "%" and "&" need an integer constant in 16 or 32
  // bits.  `digits` then holds its magnitude, unless digits past the 18th
  // made it too large for either (power above 0).
  if (c == '%' || c == '&') {
    uint32_t limit = (c == '%' ? 0x7FFFu : 0x7FFFFFFFu) + negative;
    if (!digit_seen || part || power || digits > limit) return false;
  }
  return true;
}
