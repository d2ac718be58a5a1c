// Reading numbers from text, with integer arithmetic only.
//
// The decimal form is converted exactly: the first 18 significant digits
// form an integer m (m < 10^18 < 2^60) and the digits, point and exponent
// give a power of ten p.  The value m * 10^p is written as N / D * 2^b with
// big integers N < D: the power of ten goes to N (p > 0) or to D (p < 0),
// and a power of two from a guess of log2(10^p) goes to the other side.
// Restoring division then yields the bits of N / D one by one until 53
// significant bits (fewer for a subnormal result) and a round bit are known;
// the remainder tells whether anything lies below the round bit.  So the
// result is the nearest double, ties to even, subnormals included.
// round_to_integer uses the same division, with the round bit at 1/2.
//
// Choices made here (the scanning ones are in number_text.cpp):
// - A result that rounds to the largest finite double (0x7FEFFFFFFFFFFFFF)
//   or beyond counts as "at or above" it and is a conversion error.  The
//   largest magnitude read is the double just below it.
// - A negative zero keeps its sign ("-0" gives the pattern of -0.0).
//
// The big integers live in one static scratch record rather than on the
// stack: real-mode code reaches them by fixed addresses, which keeps both
// the code and the stack frames small.  Nothing is kept between calls.
#include "console/read_number.h"

#include "console/number_text.h"
#include "hw/platform.h"

namespace {

// Big unsigned integers of 32-bit limbs, least significant first.  Only the
// lowest `work.size` limbs take part, enough for the values of the current
// conversion: for a power p, N and D stay below 2^(3.33 * |p| + 72), since
// 10^|p| < 2^(3.33 * |p|), m < 2^60, D gets 2^70 and N < D.  The largest
// power that does not give 0 or an overflow outright is 10^341 < 2^1133.
constexpr int LIMBS = 39;
constexpr int32_t MAX_POWER = 308;   // m >= 1: m * 10^309 > DBL_MAX
constexpr int32_t MIN_POWER = -341;  // m < 10^18: m * 10^-342 < 2^-1075

struct Big {
    uint32_t limb[LIMBS];
};

// The big integers, named by their index: the fraction N / D being
// converted, the rounded quotient Q, and Z, which stays 0.
constexpr uint8_t N = 0, D = 1, Q = 2, Z = 3;

struct Scratch {
    Big big[4];
    int32_t size;  // limbs in use
};
PROGRAM_DATA Scratch work;

// big[x] = big[x] * factor + (big[y] ^ mask) + carry, limb by limb (a mask
// of all ones with a carry of 1 subtracts big[y]).  Returns the carry out of
// the top limb in use; `size` leaves room, so only a subtraction ever has
// one: 1 when there was no borrow.
uint32_t combine(uint8_t x, uint8_t factor, uint8_t y, uint32_t mask, uint32_t carry) {
    uint32_t* a = work.big[x].limb;
    const uint32_t* b = work.big[y].limb;
    for (int32_t i = 0; i < work.size; ++i) {
        uint64_t t = static_cast<uint64_t>(a[i]) * factor + (b[i] ^ mask) + carry;
        a[i] = static_cast<uint32_t>(t);
        carry = static_cast<uint32_t>(t >> 32);
    }
    return carry;
}

// big[x] = big[x] * factor + add (a factor of 0 sets it to `add`).
void multiply_add(uint8_t x, uint8_t factor, uint8_t add) { combine(x, factor, Z, 0, add); }

// big[x] -= big[y]; true when there was no borrow (big[x] was >= big[y]).
bool subtract(uint8_t x, uint8_t y) { return combine(x, 1, y, 0xFFFFFFFF, 1); }

// N / D * 2^binary, N < D, rounded half to even to a multiple of
// 2^(lowest + 1) with at most 53 significant bits: Q times that unit.
// Restoring division yields the bits of N / D one by one, from weight
// 2^(binary - 1) down; Q takes them until it holds 53 bits from its
// leading 1 or the next bit's weight is below 2^(lowest + 1).  That next
// bit is the round bit, and the remainder tells whether anything lies
// below it.  Returns the weight of the round bit; N is used up.
int32_t divide_rounded(int32_t binary, int32_t lowest) {
    multiply_add(Q, 0, 0);
    bool bit;
    for (;;) {
        multiply_add(N, 2, 0);
        --binary;
        bit = subtract(N, D);
        if (!bit) combine(N, 1, D, 0, 0);  // restore
        // 53 bits in Q: its bit 52 is set.
        if (work.big[Q].limb[1] >= 0x100000 || binary <= lowest) break;
        multiply_add(Q, 2, bit);
    }
    // The round bit: up unless exactly halfway (remainder 0) with Q even.
    // Subtracting 1 from the remainder tells whether it is 0.
    if (bit && ((work.big[Q].limb[0] & 1) || combine(N, 1, Z, 0xFFFFFFFF, 0)))
        multiply_add(Q, 1, 1);
    return binary;
}

}  // namespace

bool read_number(const uint8_t* text, uint16_t length, DoubleBits* value) {
    Scratch& w = work;
    uint32_t limit = scan_number(text, length);
    if (!limit) return false;
    const NumberText& number = scanned;
    int32_t power = number.power;

    // The double nearest to N * 10^power.
    uint32_t high = 0;
    uint32_t low = 0;
    uint64_t digits = number.whole;
    for (uint8_t i = 0; i < number.count; ++i) digits = digits * 10 + number.digit[i];
    if (limit != 0xFFFFFFFF && digits > limit) return false;  // "%" or "&"
    if (digits && power >= MIN_POWER) {
        if (power > MAX_POWER) return false;
        int32_t magnitude = power < 0 ? -power : power;
        w.size = (magnitude * 27 + 600) / 256 + 1;
        multiply_add(N, 0, 0);
        w.big[N].limb[0] = static_cast<uint32_t>(digits);
        w.big[N].limb[1] = static_cast<uint32_t>(digits >> 32);
        multiply_add(D, 0, 1);
        // N * 10^power as N / D * 2^binary with N < D: the power of ten goes
        // to N or to D, and a power of two goes to the other side, from a
        // guess of log2(10^power) a little too low (850 / 256 < log2(10)).
        // D gets 2^70 more, as N holds up to 60 bits.  N / D is then at least
        // about 2^-80, and 2^binary is at least 2^-1057.
        uint8_t ten = power < 0 ? D : N;
        uint8_t two = power < 0 ? N : D;
        for (int32_t p = magnitude; p > 0; --p) multiply_add(ten, 10, 0);
        int32_t sevens = magnitude * 850 / (256 * 7);
        for (int32_t s = sevens + 10; s > 0; --s) multiply_add(s > 10 ? two : D, 128, 0);
        int32_t binary = divide_rounded(70 + (power < 0 ? -7 : 7) * sevens, -1075);
        // A normal Q has its leading 1 at bit 52 and its round bit at weight
        // 2^binary, so its exponent is binary + 53 and adding
        // (binary + 1075) << 52 yields the biased exponent; a subnormal one
        // stops at binary = -1075 and gets nothing added.  A carry out of the
        // mantissa in the rounding moves on into the exponent by itself.
        high = w.big[Q].limb[1] + (static_cast<uint32_t>(binary + 1075) << 20);
        low = w.big[Q].limb[0];
        // At or above 0x7FEFFFFFFFFFFFFF, the largest finite double.
        if (high + (low == 0xFFFFFFFF) > 0x7FEFFFFF) return false;
    }
    if (number.negative) high |= 0x80000000;
    *value = static_cast<DoubleBits>(high) << 32 | low;
    return true;
}

bool round_to_integer(DoubleBits value, int32_t minimum, int32_t maximum, int32_t* result) {
    Scratch& w = work;
    uint32_t high = static_cast<uint32_t>(value >> 32);
    int32_t exponent = static_cast<int32_t>(high >> 20 & 0x7FF) - 1023;
    if (exponent >= 32) return false;  // magnitude at least 2^32, or no number
    uint32_t q = 0;
    if (exponent >= -1) {  // below that the magnitude is under 1/2
        // value = N / D * 2^(exponent + 1) with N / D in [1/2, 1).
        w.size = 3;
        multiply_add(N, 0, 0);
        multiply_add(D, 0, 0);
        w.big[N].limb[0] = static_cast<uint32_t>(value);
        w.big[N].limb[1] = (high & 0xFFFFF) | 0x100000;
        w.big[D].limb[1] = 0x200000;
        divide_rounded(exponent + 1, -1);
        // Q is at most 2^32.
        if (w.big[Q].limb[1]) return false;
        q = w.big[Q].limb[0];
    }
    // Beyond 2^31 (2^31 - 1 for a positive value) it lies outside every
    // 32-bit range.
    bool negative = high >> 31;
    if (q > 0x7FFFFFFFu + negative) return false;
    int32_t r = static_cast<int32_t>(negative ? 0 - q : q);
    if (r < minimum || r > maximum) return false;
    *result = r;
    return true;
}
