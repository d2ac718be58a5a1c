// Reading numbers from text, with integer arithmetic only.
//
// The decimal form is converted exactly: the first 18 significant digits
// form an integer m (m < 10^18 < 2^60) and the digits, point and exponent
// give a power of ten e.  The value m * 10^e is written as the fraction N / D
// of two big integers (N = m * 10^e, D = 1 for e >= 0; N = m, D = 10^-e for
// e < 0).  Shifting D or N one bit at a time brings the fraction into [1, 2)
// and counts the binary exponent; restoring division then yields the
// mantissa bits one by one, a round bit, and a sticky bit from the final
// remainder, so the result is the nearest double, ties to even, subnormals
// included.
//
// Choices made here:
// - A result that rounds to the largest finite double (0x7FEFFFFFFFFFFFFF)
//   or beyond counts as "at or above" it and is a conversion error.  The
//   largest magnitude read is the double just below it.
// - A radix number whose digits do not fit in 32 bits stops at the digit
//   that would overflow.  Its value is that of the digits before it, read
//   as usual (16-bit when the upper half is 0); since the next character is
//   then a digit, no type character is looked at and it is never an error.
// - In the decimal form, carriage returns are ignored from the sign on, just
//   like blanks, tabs and line feeds ("\r5" reads as 5).
// - An exponent letter is taken even when no mantissa digit came before it
//   ("E5%" is a decimal number with an exponent, so the "%" is an error).
// - The exponent's digits are clamped at a few hundred thousand: the text is
//   at most 65535 bytes long, so any clamped exponent is far outside the
//   range of doubles and still gives the correct overflow or zero.
// - A negative zero keeps its sign ("-0" gives the pattern of -0.0).
#include "driver/read_number.h"

namespace {

// Big unsigned integers of 36 32-bit limbs, least significant first.  The
// largest value held is below 2^1135: D = 10^341 < 2^1133 (smaller powers
// make the result underflow to 0) and N < 2 * D during the division;
// N = m * 10^308 < 2^1084 (larger powers overflow).
constexpr int LIMBS = 36;
constexpr int MAX_POWER = 308;   // m >= 1: m * 10^309 > DBL_MAX
constexpr int MIN_POWER = -341;  // m < 10^18: m * 10^-342 < 2^-1075

struct Big {
  uint32_t limb[LIMBS];
};

void big_set(Big& a, uint64_t v) {
  for (int i = 0; i < LIMBS; ++i) {
    a.limb[i] = static_cast<uint32_t>(v);
    v >>= 32;
  }
}

void big_times_ten(Big& a) {
  uint32_t carry = 0;
  for (int i = 0; i < LIMBS; ++i) {
    uint64_t t = static_cast<uint64_t>(a.limb[i]) * 10 + carry;
    a.limb[i] = static_cast<uint32_t>(t);
    carry = static_cast<uint32_t>(t >> 32);
  }
}

void big_double(Big& a) {
  uint32_t carry = 0;
  for (int i = 0; i < LIMBS; ++i) {
    uint32_t x = a.limb[i];
    a.limb[i] = (x << 1) | carry;
    carry = x >> 31;
  }
}

// a >= b
bool big_at_least(const Big& a, const Big& b) {
  for (int i = LIMBS - 1; i >= 0; --i)
    if (a.limb[i] != b.limb[i]) return a.limb[i] > b.limb[i];
  return true;
}

// a -= b, for a >= b
void big_subtract(Big& a, const Big& b) {
  uint32_t borrow = 0;
  for (int i = 0; i < LIMBS; ++i) {
    uint32_t x = a.limb[i];
    uint32_t y = b.limb[i];
    a.limb[i] = x - y - borrow;
    borrow = (x < y) | ((x == y) & borrow);
  }
}

bool big_is_zero(const Big& a) {
  for (int i = 0; i < LIMBS; ++i)
    if (a.limb[i]) return false;
  return true;
}

constexpr DoubleBits SIGN_BIT = 0x8000000000000000ull;
constexpr DoubleBits DOUBLE_MAX = 0x7FEFFFFFFFFFFFFFull;

// The double nearest to m * 10^power, with the sign bit `sign`.  False when
// its magnitude is at or above the largest finite double.
bool to_double(uint64_t m, int32_t power, DoubleBits sign, DoubleBits* value) {
  DoubleBits bits = 0;
  if (m != 0 && power >= MIN_POWER) {
    if (power > MAX_POWER) return false;
    Big n, d;
    big_set(n, m);
    big_set(d, 1);
    for (; power > 0; --power) big_times_ten(n);
    for (; power < 0; ++power) big_times_ten(d);
    // Bring n / d into [1, 2); `exponent` is then the binary exponent.
    int32_t exponent = 0;
    while (big_at_least(n, d)) {
      big_double(d);
      ++exponent;
    }
    while (!big_at_least(n, d)) {
      big_double(n);
      --exponent;
    }
    if (exponent >= 1024) return false;
    // Mantissa bits to produce: 53 for a normal result, fewer below 2^-1022.
    int32_t precision = exponent + 1075;
    if (precision > 53) precision = 53;
    if (precision >= 0) {
      uint64_t q = 0;
      for (int32_t i = 0; i <= precision; ++i) {  // the bits and a round bit
        q <<= 1;
        if (big_at_least(n, d)) {
          big_subtract(n, d);
          q |= 1;
        }
        big_double(n);
      }
      bool round = q & 1;
      q >>= 1;
      if (round && ((q & 1) || !big_is_zero(n))) ++q;
      // A normal mantissa carries its leading 1 at bit 52, so adding
      // (exponent + 1022) << 52 yields the biased exponent; a carry out of
      // the mantissa moves on into the exponent by itself.
      bits = q;
      if (exponent >= -1022) bits += static_cast<uint64_t>(exponent + 1022) << 52;
      if (bits >= DOUBLE_MAX) return false;
    }
  }
  *value = bits | sign;
  return true;
}

// Reads the text one byte at a time; gives 0 at the end.
struct Cursor {
  const uint8_t* at;
  const uint8_t* end;
  uint8_t peek() const { return at < end ? *at : 0; }
  uint8_t take() { return at < end ? *at++ : 0; }
  // The next byte that is not a blank, tab, line feed or carriage return.
  uint8_t peek_solid() {
    for (;;) {
      uint8_t c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
      ++at;
    }
  }
};

uint8_t upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Digit value of c in the given radix, or -1.
int digit_value(uint8_t c, uint32_t radix) {
  c = upper(c);
  int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 99;
  return static_cast<uint32_t>(v) < radix ? v : -1;
}

}  // namespace

bool read_number(const uint8_t* text, uint16_t length, DoubleBits* value) {
  Cursor in{text, text + length};
  while (in.peek() == ' ' || in.peek() == '\t' || in.peek() == '\n') in.take();

  uint64_t m = 0;
  int32_t power = 0;
  DoubleBits sign = 0;
  bool integer_constant = false;  // digits, no point and no exponent
  uint8_t end;                    // the character that ends the number

  if (in.peek() == '&') {
    in.take();
    uint32_t radix = 8;
    if (upper(in.peek()) == 'H') radix = 16;
    if (radix == 16 || upper(in.peek()) == 'O') in.take();
    bool negative = false;
    if (in.peek() == '+' || in.peek() == '-') negative = in.take() == '-';
    uint32_t u = 0;
    int d;
    while ((d = digit_value(in.peek(), radix)) >= 0) {
      uint64_t t = static_cast<uint64_t>(u) * radix + d;
      if (t >> 32) break;  // overflow: stop at this digit
      u = static_cast<uint32_t>(t);
      in.take();
      integer_constant = true;
    }
    if (negative) u = 0 - u;
    end = in.peek();
    int32_t v = (u >> 16 == 0 && end != '&') ? static_cast<int16_t>(u)
                                             : static_cast<int32_t>(u);
    if (v < 0) sign = SIGN_BIT;
    m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  } else {
    uint8_t c = in.peek_solid();
    if (c == '+' || c == '-') {
      if (in.take() == '-') sign = SIGN_BIT;
    }
    int digits = 0;  // significant digits kept in m
    bool point = false;
    for (;;) {
      c = in.peek_solid();
      if (c >= '0' && c <= '9') {
        integer_constant = true;
        if (digits < 18) {
          if (m != 0 || c != '0') {
            m = m * 10 + (c - '0');
            ++digits;
          }
          if (point) --power;
        } else if (!point) {
          ++power;
        }
      } else if (c == '.' && !point) {
        point = true;
      } else {
        break;
      }
      in.take();
    }
    if (point) integer_constant = false;
    c = upper(c);
    if (c == 'E' || c == 'D') {
      integer_constant = false;
      in.take();
      c = in.peek_solid();
      bool negative = false;
      if (c == '+' || c == '-') negative = in.take() == '-';
      int32_t x = 0;
      while ((c = in.peek_solid()) >= '0' && c <= '9') {
        if (x < 100000) x = x * 10 + (c - '0');
        in.take();
      }
      power += negative ? -x : x;
    }
    end = in.peek_solid();
  }

  DoubleBits bits;
  if (!to_double(m, power, sign, &bits)) return false;
  if (end == '%' || end == '&') {
    int32_t ignored;
    int32_t limit = end == '%' ? 32767 : 2147483647;
    if (!integer_constant || !round_to_integer(bits, -limit - 1, limit, &ignored))
      return false;
  }
  *value = bits;
  return true;
}

bool round_to_integer(DoubleBits value, int32_t minimum, int32_t maximum,
                      int32_t* result) {
  int32_t biased = static_cast<int32_t>(value >> 52) & 0x7FF;
  if (biased >= 1023 + 32) return false;  // magnitude at least 2^32
  // value = mantissa * 2^-shift; for shift >= 63 the magnitude is below 1/2
  // (the mantissa is below 2^53), and a shift of 63 still rounds it to 0.
  uint64_t mantissa = (value & 0xFFFFFFFFFFFFFull) | (1ull << 52);
  int32_t shift = 1075 - biased;
  if (shift > 63) shift = 63;
  uint64_t whole = mantissa >> shift;
  uint64_t rest = mantissa & ((1ull << shift) - 1);
  uint64_t half = 1ull << (shift - 1);
  if (rest > half || (rest == half && (whole & 1))) ++whole;
  int64_t r = static_cast<int64_t>(whole);
  if (value & SIGN_BIT) r = -r;
  if (r < minimum || r > maximum) return false;
  *result = static_cast<int32_t>(r);
  return true;
}
