// A number read from text and rounded to an integer, as read_number and
// round_to_integer give it, but without forming the double.
//
// The text's value x has its result RNE(RN(x)): the nearest double, then
// the nearest integer, ties to even at both steps.  Only magnitudes up to
// 2^31 + 1/2 can give a result in range, and there the halfway values
// n + 1/2 are doubles.  Rounding to doubles keeps the order, so RN(x) lies
// on the same side of n + 1/2 as x, or on it:
// RNE(RN(x)) is RNE(x) except when RN(x) is exactly n + 1/2, and then it is
// the even one of n and n + 1.  For n >= 1, n + 1/2 lies in [2^k, 2^(k+1))
// with k = floor(log2 n), its last mantissa bit is 0 and its neighbours are
// 2^(k-52) away, so RN(x) = n + 1/2 exactly when |x - (n + 1/2)| is at most
// 2^(k-53).  For n = 0, the values near 1/2 round to 0 in either case, and
// the bound 2^-54 above 1/2 is that formula with k = -1.
//
// So the integer part n and the fraction f of x decide, and f is exact:
// the first 18 significant digits give x, so f has at most 18 decimal
// digits, unless a 0 comes between the point and the first significant
// digit, and then x < 1/10 gives 0.  Doubling f in decimal yields its binary expansion
// 0.b1 b2 b3 ...: f >= 1/2 when b1 is 1, and |f - 1/2| <= 2^(k-53) when the
// next s = 52 - k bits are all the opposite of b1.  (Equality would need f
// to have 53 - k > 18 decimal digits.)  Everything is done on bytes and on
// n, in 32 bits: no 64-bit arithmetic, no floating point.
#include "console/number_text.h"
#include "console/read_number.h"

namespace {

// Doubles the fraction of 18 decimal digits at `digit` and returns the
// integer digit that moves out of it: the next bit of its binary expansion.
bool double_fraction(uint8_t* digit) {
    bool carry = false;
    for (uint8_t j = 18; j-- > 0;) {
        uint8_t v = static_cast<uint8_t>(digit[j] * 2 + carry);
        carry = v >= 10;
        digit[j] = carry ? v - 10 : v;
    }
    return carry;
}

}  // namespace

bool read_rounded_integer(const uint8_t* text, uint16_t length, int32_t maximum, int32_t* result) {
    uint32_t limit = scan_number(text, length);
    if (!limit) return false;
    NumberText& t = scanned;
    // The digits before the point give n, the 18 after it the fraction f
    // (the digits go no further).  With the point before the first digit and
    // a 0 after it, the value is under 1/10 and gives 0.
    int32_t split = t.count + t.power;
    if (split > 10) return false;  // at least 10^10
    if (split < 0) {
        *result = 0;
        return true;
    }
    uint8_t point = static_cast<uint8_t>(split);
    uint32_t n = t.whole;
    for (uint8_t j = 0; j < point; ++j) {
        if (n >> 28) return false;  // beyond every 32-bit range
        n = n * 10 + t.digit[j];
    }
    if (n > limit) return false;
    // f = 0.b1 b2 b3 ... in binary, see above.
    uint8_t* f = t.digit + point;
    uint8_t shift = 53;  // 52 - k
    for (uint32_t v = n; v; v >>= 1) --shift;
    bool above = double_fraction(f);
    bool near = true;
    for (; shift && near; --shift) near = double_fraction(f) != above;
    n += near ? n & 1 : above;
    // A negative value may have a magnitude one larger than a positive one.
    bool negative = t.negative;
    if (n > static_cast<uint32_t>(maximum) + negative) return false;
    int32_t value = static_cast<int32_t>(negative ? 0 - n : n);
    *result = value;
    return true;
}

bool read_integer(const uint8_t* text, uint16_t length, int32_t minimum, int32_t maximum,
                  int32_t* result) {
    int32_t value = 0;
    if (!read_rounded_integer(text, length, 2147483647, &value) || value < minimum ||
        value > maximum) {
        return false;
    }
    *result = value;
    return true;
}
