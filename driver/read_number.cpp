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
// - In the decimal form, carriage returns are ignored like blanks, tabs and
//   line feeds also before the sign ("\r-5" reads as -5); only the radix
//   prefix must come right after the leading blanks, tabs and line feeds.
// - An exponent letter is taken even when no mantissa digit came before it
//   ("E5%" is a decimal number with an exponent, so the "%" is an error).
// - The exponent's digits are clamped at a few hundred thousand: the text is
//   at most 65535 bytes long, so any clamped exponent is far outside the
//   range of doubles and still gives the correct overflow or zero.
// - A negative zero keeps its sign ("-0" gives the pattern of -0.0).
//
// The big integers live in one static scratch record rather than on the
// stack: real-mode code reaches them by fixed addresses, which keeps both
// the code and the stack frames small.  Nothing is kept between calls.
#include "driver/read_number.h"

namespace {

// Big unsigned integers of 32-bit limbs, least significant first.  Only the
// lowest `work.size` limbs take part, enough for the values of the current
// conversion: m * 10^p and 10^p take under 64 + 3.33 * p bits, and the
// division below keeps N < 2 * D.  The largest power that does not give
// 0 or an overflow outright is 10^341 < 2^1133, so 39 limbs are enough.
constexpr int LIMBS = 39;
constexpr int32_t MAX_POWER = 308;   // m >= 1: m * 10^309 > DBL_MAX
constexpr int32_t MIN_POWER = -341;  // m < 10^18: m * 10^-342 < 2^-1075

struct Big {
  uint32_t limb[LIMBS];
};

// The big integers, named by their index: the fraction N / D being
// converted, the rounded quotient Q, and T for trial subtractions.
enum : uint8_t { N, D, Q, T };

struct Scratch {
  Big big[4];
  int32_t size;        // limbs in use
  const uint8_t* at;   // the text being read
  const uint8_t* end;
};
Scratch work;

// big[which] = big[which] * factor + add (a factor of 0 sets it to `add`).
// Nothing is carried out of the top limb in use: `size` leaves room.
void multiply_add(uint8_t which, uint8_t factor, uint8_t add) {
  uint32_t* x = work.big[which].limb;
  uint32_t carry = add;
  for (int32_t i = 0; i < work.size; ++i) {
    uint64_t t = static_cast<uint64_t>(x[i]) * factor + carry;
    x[i] = static_cast<uint32_t>(t);
    carry = static_cast<uint32_t>(t >> 32);
  }
}

// big[out] = big[a] - big[b]; true when big[a] >= big[b].
bool subtract(uint8_t out, uint8_t a, uint8_t b) {
  bool borrow = false;
  for (int32_t i = 0; i < work.size; ++i) {
    uint32_t r;
    bool low = __builtin_sub_overflow(work.big[a].limb[i], work.big[b].limb[i], &r);
    borrow = __builtin_sub_overflow(r, static_cast<uint32_t>(borrow), &work.big[out].limb[i]) | low;
  }
  return !borrow;
}

// With N / D in [1, 2): Q = N / D * 2^(count - 1), rounded half to even to
// an integer (a negative count gives 0).  This is restoring division: each
// step yields one bit of the quotient, one more step gives the round bit,
// and the remainder tells whether anything lies below it.  N and D are
// used up.
void divide_rounded(int32_t count) {
  uint8_t n = N;
  uint8_t spare = T;
  multiply_add(Q, 0, 0);
  bool bit = false;
  for (; count >= 0; --count) {
    multiply_add(Q, 2, bit);  // the bit of the step before
    bit = subtract(spare, n, D);
    if (bit) {
      uint8_t x = n;
      n = spare;
      spare = x;
    }
    multiply_add(n, 2, 0);
  }
  if (bit) {  // the round bit: up unless exactly halfway with Q even
    multiply_add(D, 0, 0);
    if ((work.big[Q].limb[0] & 1) || !subtract(spare, D, n)) multiply_add(Q, 1, 1);
  }
}

// The text being read: the next byte (letters in upper case), 0 at the end.
// With `extra` not 0, blanks, tabs, line feeds and `extra` are skipped
// first.
uint8_t next(uint8_t extra) {
  for (;;) {
    uint8_t c = work.at < work.end ? *work.at : 0;
    if (c >= 'a' && c <= 'z') c -= 32;
    if (!extra || (c != ' ' && c != '\t' && c != '\n' && c != extra)) return c;
    ++work.at;
  }
}

}  // namespace

bool read_number(const uint8_t* text, uint16_t length, DoubleBits* value) {
  Scratch& w = work;
  w.at = text;
  w.end = text + length;
  w.size = LIMBS;
  multiply_add(N, 0, 0);
  int32_t power = 0;          // of ten, from the digits and the point
  int32_t exponent = 0;       // digits of the exponent
  uint8_t significant = 0;    // significant digits taken into N
  bool integer_constant = false;  // digits, no point and no exponent
  bool point = false;
  bool exponent_seen = false;
  bool exponent_negative = false;
  uint8_t radix = 10;
  uint8_t c = next(' ');
  if (c == '&') {
    ++w.at;
    radix = 8;
    c = next(0);
    if (c == 'H') radix = 16;
    if (c == 'H' || c == 'O') ++w.at;
  }
  // The decimal form ignores blanks, tabs, line feeds and carriage returns
  // everywhere; the radix form skips nothing.
  uint8_t blank = radix == 10 ? '\r' : 0;
  c = next(blank);
  bool negative = c == '-';
  if (c == '+' || c == '-') ++w.at;
  for (;;) {
    c = next(blank);
    uint8_t d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
    if (d < radix) {
      if (exponent_seen) {
        if (exponent < 100000) exponent = exponent * 10 + d;
      } else if (radix != 10 || significant < 18) {
        // A radix number has 32 bits at most: it stops at a digit that
        // would overflow them.
        if (w.big[N].limb[0] >> (radix == 16 ? 28 : 29) && radix != 10) break;
        multiply_add(N, radix, d);
        if (significant || d) ++significant;
        if (point) --power;
        integer_constant = !point;
      } else if (!point) {
        ++power;
      }
    } else if (radix != 10 || exponent_seen) {
      break;
    } else if (c == '.' && !point) {
      point = true;
      integer_constant = false;
    } else if (c == 'E' || c == 'D') {
      exponent_seen = true;
      integer_constant = false;
      ++w.at;
      c = next(blank);
      exponent_negative = c == '-';
      if (c == '+' || c == '-') ++w.at;
      continue;
    } else {
      break;
    }
    ++w.at;
  }
  if (radix != 10) {
    uint32_t u = w.big[N].limb[0];
    if (negative) u = 0 - u;
    // The 16-bit reading, unless the upper half is in use or "&" follows.
    if (u >> 16 == 0 && c != '&') u = static_cast<uint32_t>(static_cast<int16_t>(u));
    negative = static_cast<int32_t>(u) < 0;
    w.big[N].limb[0] = negative ? 0 - u : u;
  }
  power += exponent_negative ? -exponent : exponent;

  // The double nearest to N * 10^power.
  uint32_t high = 0;
  uint32_t low = 0;
  if (significant && power >= MIN_POWER) {
    if (power > MAX_POWER) return false;
    int32_t magnitude = power < 0 ? -power : power;
    w.size = (magnitude * 27 + 600) / 256 + 1;
    multiply_add(D, 0, 1);
    // N * 10^power as N / D: the power of ten goes to N or to D, together
    // with a first guess of the binary exponent (851 / 256 is a little
    // above log2(10)) as a power of two on the other side.
    uint8_t ten = power < 0 ? D : N;
    uint8_t two = power < 0 ? N : D;
    int32_t binary = 0;
    for (int32_t p = magnitude; p > 0; --p) multiply_add(ten, 10, 0);
    for (int32_t s = magnitude * 851 / 256; s >= 7; s -= 7) {
      multiply_add(two, 128, 0);
      binary += 7;
    }
    if (power < 0) binary = -binary;
    // Bring N / D into [1, 2); `binary` is then the binary exponent.
    while (subtract(T, N, D)) {
      multiply_add(D, 2, 0);
      ++binary;
    }
    while (!subtract(T, N, D)) {
      multiply_add(N, 2, 0);
      --binary;
    }
    if (binary >= 1024) return false;
    // Mantissa bits: 53 for a normal result, fewer below 2^-1022.
    int32_t count = binary + 1075;
    divide_rounded(count > 53 ? 53 : count);
    // A normal mantissa carries its leading 1 at bit 52, so adding
    // (binary + 1022) << 52 yields the biased exponent; a carry out of the
    // mantissa moves on into the exponent by itself.
    high = w.big[Q].limb[1];
    low = w.big[Q].limb[0];
    if (binary >= -1022) high += static_cast<uint32_t>(binary + 1022) << 20;
    // At or above 0x7FEFFFFFFFFFFFFF, the largest finite double.
    if (high + (low == 0xFFFFFFFF) > 0x7FEFFFFF) return false;
  }
  if (negative) high |= 0x80000000;
  DoubleBits bits = static_cast<DoubleBits>(high) << 32 | low;

  if (c == '%' || c == '&') {
    int32_t ignored;
    int32_t limit = c == '%' ? 32767 : 2147483647;
    if (!integer_constant || !round_to_integer(bits, -limit - 1, limit, &ignored)) return false;
  }
  *value = bits;
  return true;
}

bool round_to_integer(DoubleBits value, int32_t minimum, int32_t maximum,
                      int32_t* result) {
  Scratch& w = work;
  uint32_t high = static_cast<uint32_t>(value >> 32);
  int32_t exponent = static_cast<int32_t>(high >> 20 & 0x7FF) - 1023;
  if (exponent >= 32) return false;  // magnitude at least 2^32, or no number
  // value = N / D * 2^exponent with N / D in [1, 2); zero and subnormals
  // have an exponent far below -1 and round to 0.
  w.size = 3;
  multiply_add(N, 0, 0);
  multiply_add(D, 0, 0);
  w.big[N].limb[0] = static_cast<uint32_t>(value);
  w.big[N].limb[1] = (high & 0xFFFFF) | 0x100000;
  w.big[D].limb[1] = 0x100000;
  divide_rounded(exponent + 1);
  // Q is at most 2^32; beyond 2^31 (2^31 - 1 for a positive value) it lies
  // outside every 32-bit range.
  uint32_t q = w.big[Q].limb[0];
  bool negative = high >> 31;
  if (w.big[Q].limb[1] || q > 0x7FFFFFFFu + negative) return false;
  int32_t r = static_cast<int32_t>(negative ? 0 - q : q);
  if (r < minimum || r > maximum) return false;
  *result = r;
  return true;
}
