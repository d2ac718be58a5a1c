// A number read from text and rounded to an integer, as read_number and
// round_to_integer give it, but without forming the double.
//
// The text's value is x = m * 10^p (m < 2^60).  Its result is RNE(RN(x)):
// the nearest double, then the nearest integer, ties to even at both
// steps.  Only magnitudes up to 2^31 + 1/2 can give a result in range, and
// there the halfway values n + 1/2 are doubles.  Rounding to doubles keeps
// the order, so RN(x) lies on the same side of n + 1/2 as x, or on it:
// RNE(RN(x)) is RNE(x) except when RN(x) is exactly n + 1/2, and then it is
// the even one of n and n + 1.  For n >= 1, n + 1/2 lies in [2^k, 2^(k+1))
// with k = floor(log2 n), its last mantissa bit is 0 and its neighbours are
// 2^(k-52) away, so RN(x) = n + 1/2 exactly when |x - (n + 1/2)| is at most
// 2^(k-53).  For n = 0, the values near 1/2 round to 0 in either case, and
// the bound 2^-54 above 1/2 is that formula with k = -1.
//
// With p >= 0, x is an integer: m is multiplied out as long as it stays
// under 2^32.  With p < 0, x = m / D with D = 10^-p: once D passes m with
// powers of ten still to come, x < 1/10 and the result is 0; otherwise
// D <= 10^18 and a restoring division gives n = floor(x) and the remainder
// r.  Then 2|x - (n + 1/2)| = |2r - D| / D, and |2r - D| * 2^(52-k) <= D
// holds exactly when |2r - D| <= floor(D / 2^(52-k)).  No division by a
// 64-bit value, no floating point.
#include "driver/number_text.h"
#include "driver/read_number.h"

bool read_rounded_integer(const uint8_t* text, uint16_t length, int32_t minimum, int32_t maximum,
                  int32_t* result) {
  NumberText number;
  if (!scan_number(text, length, &number)) return false;
  uint64_t m = number.digits;
  uint64_t d = 1;
  int32_t p = number.power;
  // m - 1 < 2^32 - 1: m is not 0 (with any power it stays 0) and below 2^32.
  for (; p > 0 && m - 1 < 0xFFFFFFFFu; --p) m *= 10;
  for (; p < 0 && d <= m; ++p) d *= 10;
  if (p < 0) m = 0;
  // Now x = m / d; m is 2^32 or more if the power was not used up.
  uint64_t r = 0;
  for (uint8_t bit = 64; bit > 0; --bit) {
    r = r << 1 | m >> 63;
    m <<= 1;
    if (r >= d) {
      r -= d;
      m |= 1;
    }
  }
  if (m > 0x80000000u) return false;  // beyond every 32-bit range
  uint32_t n = static_cast<uint32_t>(m);
  uint8_t shift = 53;  // 52 - k
  for (uint32_t t = n; t; t >>= 1) --shift;
  r *= 2;
  uint64_t distance = r > d ? r - d : d - r;
  n += distance <= d >> shift ? n & 1 : r > d;
  // Beyond 2^31 (2^31 - 1 for a positive value) it lies outside every
  // 32-bit range.
  bool negative = number.negative;
  if (n > 0x7FFFFFFFu + negative) return false;
  int32_t value = static_cast<int32_t>(negative ? 0 - n : n);
  if (value < minimum || value > maximum) return false;
  *result = value;
  return true;
}
