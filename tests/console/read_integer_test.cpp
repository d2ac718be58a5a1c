// read_rounded_integer, the driver's reader for the port and the speed, and
// read_integer, the programs' reader for any range on it, against
// independent references: the host's correctly rounded strtod, then
// nearbyint in the ties-to-even mode, then the range check on the double;
// the radix forms against a computation of their own.  Also against
// read_number followed by round_to_integer, which it must match bit for bit.
// The texts are seeded random ones chosen at the boundaries that matter:
// n + 1/2 to within far less than 2^-40, where the nearest double can be
// n + 1/2 itself; the edges of both ranges; 18 and more significant digits;
// exponents from -400 to 400; type characters; blanks inside numbers.
#include "console/read_number.h"

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "serial/serial.h"
#include "sim/machine.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Result = std::optional<int32_t>;

struct Range {
    int32_t minimum;
    int32_t maximum;
};
constexpr Range PORT{-32768, 32767};
constexpr Range SPEED{INT32_MIN, INT32_MAX};
static_assert(PORT.minimum == -PORT.maximum - 1 && SPEED.minimum == -SPEED.maximum - 1,
              "the reader takes two's-complement ranges");

std::string shown(const Result& r) { return r ? std::to_string(*r) : "error"; }

// The reader under test, on a heap block of exactly the text's size so that
// AddressSanitizer reports any read past its end.
Result integer_of(const std::string& text, Range range) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    int32_t value = 12345;
    if (!read_rounded_integer(bytes.data(), static_cast<uint16_t>(bytes.size()), range.maximum,
                              &value)) {
        return std::nullopt;
    }
    return value;
}

// The full reader and the rounding in turn.
Result full_reader_of(const std::string& text, Range range) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    DoubleBits number = 0;
    int32_t value = 0;
    if (!read_number(bytes.data(), static_cast<uint16_t>(bytes.size()), &number) ||
        !round_to_integer(number, range.minimum, range.maximum, &value)) {
        return std::nullopt;
    }
    return value;
}

// strtod, nearbyint (ties to even), range check.
Result rounded_reference(double x, Range range) {
    std::fesetround(FE_TONEAREST);
    double r = std::nearbyint(x);
    if (!(r >= range.minimum && r <= range.maximum)) return std::nullopt;
    return static_cast<int32_t>(r);
}

TEST(ReadRoundedInteger, DoubleRoundingAtHalvesAndRangeEdges) {
    struct Case {
        const char* text;
        Result port;
        Result speed;
    } cases[] = {
        // Within 2^-54 above 1/2 the nearest double is 1/2, which goes to 0.
        {"0.500000000000000055", 0, 0},
        {"0.500000000000000056", 1, 1},
        {"0.499999999999999999", 0, 0},
        // 2.5 + 1e-16 rounds to the double 2.5: 2, not 3.
        {"2.5000000000000001", 2, 2},
        {"2.5000000000000003", 3, 3},
        {"3.4999999999999999", 4, 4},  // the double 3.5: to even 4
        {"3.4999999999999997", 3, 3},
        // 32767.5 - 1e-13 is the double 32767.5, which rounds to 32768.
        {"32767.4999999999999", std::nullopt, 32768},
        {"32767.499999999998", 32767, 32767},
        {"-32768.4999999999999", -32768, -32768},
        {"-32768.5000000000001", -32768, -32768},  // the double -32768.5
        {"-32768.500000000002", -32768, -32768},   // the double -32768.5
        {"-32768.50000000001", std::nullopt, -32769},
        {"2147483647.49999999", std::nullopt, std::nullopt},  // the double 2^31 - 0.5
        {"2147483647.49999988", std::nullopt, INT32_MAX},
        {"-2147483648.50000001", std::nullopt, INT32_MIN},  // the double -2^31 - 0.5
        {"-2147483648.50000012", std::nullopt, INT32_MIN},  // the double -2^31 - 0.5
        {"-2147483648.5000003", std::nullopt, std::nullopt},
        {"214748364.75E1", std::nullopt, std::nullopt},
        {"-21474836485E-1", std::nullopt, INT32_MIN},
        {"4294967295.5", std::nullopt, std::nullopt},
        {"99999999999", std::nullopt, std::nullopt},
        {"0.0000000000000000000000000000001E31", 1, 1},
        {"15000000000000000000000000E-25", 2, 2},
        {"1000000000000000000000000000001E-30", 1, 1},  // 19th digit on: zeros
        {"0E99999", 0, 0},
        {"-0.4", 0, 0},
        {"&HFFFF", -1, -1},
        {"&H8000&", std::nullopt, 32768},
        {"&H80000000", std::nullopt, INT32_MIN},
        {"&H123456789", std::nullopt, 0x12345678},
        {"38400%", std::nullopt, std::nullopt},
        {"32767%", 32767, 32767},
        {"1 2 . 5 #", 12, 12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(integer_of(c.text, PORT), c.port) << "port '" << c.text << "'";
        EXPECT_EQ(integer_of(c.text, SPEED), c.speed) << "speed '" << c.text << "'";
        EXPECT_EQ(full_reader_of(c.text, PORT), c.port) << "port '" << c.text << "'";
        EXPECT_EQ(full_reader_of(c.text, SPEED), c.speed) << "speed '" << c.text << "'";
    }
}

// A random decimal text, what strtod gets for it, and what its type
// character asks for.
struct Decimal {
    std::string text;
    std::string normalised;
    bool integer_constant = false;  // digits, no point, no exponent
    bool constant_known = false;    // ... of at most 18 significant digits,
    int64_t constant = 0;           // ... of this value
    char type = 0;                  // the character after the number
};

class DecimalMaker {
public:
    explicit DecimalMaker(uint32_t seed) : rng_(seed) {}

    std::mt19937& rng() { return rng_; }
    // Integer parts to take half of the time.
    std::vector<uint64_t> favourites;
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int n, int d) { return uniform(1, d) <= n; }

    // The integer parts that matter: both range edges of both signs, small
    // values, and random ones over and beyond the 32-bit range.
    uint64_t whole_part() {
        if (!favourites.empty() && chance(1, 2)) {
            return favourites[uniform(0, static_cast<int>(favourites.size()) - 1)];
        }
        static const uint64_t edges[] = {0,          1,          2,          3,         4,
                                         744,        760,        1000,       1016,      32766,
                                         32767,      32768,      32769,      65535,     2147483646,
                                         2147483647, 2147483648, 2147483649, 4294967295};
        switch (uniform(0, 3)) {
            case 0: return edges[uniform(0, 18)];
            case 1: return static_cast<uint64_t>(uniform(0, 70000));
            case 2: return rng_() % 2150000000u;
            default: return rng_();
        }
    }

    // n + 1/2 + offset * 10^-digits, offset near the distance 2^(k-53) at
    // which the nearest double turns into n + 1/2, or a small one, or 0.
    // Returns the digits after the point.
    std::string half_fraction(uint64_t n, int digits) {
        int k = n == 0 ? -1 : 63 - __builtin_clzll(n);
        long double window = std::ldexp(1.0L, k - 53) * std::pow(10.0L, digits);
        int64_t offset;
        switch (uniform(0, 3)) {
            case 0: offset = static_cast<int64_t>(window) + uniform(-2, 2); break;
            case 1: offset = uniform(-3, 3); break;
            case 2: offset = static_cast<int64_t>(window * uniform(0, 40) / 10); break;
            default: offset = 0; break;
        }
        if (chance(1, 2)) offset = -offset;
        uint64_t half = 5;
        for (int i = 1; i < digits; ++i) half *= 10;
        int64_t f = static_cast<int64_t>(half) + offset;
        if (f < 0 || f >= static_cast<int64_t>(half * 2)) f = static_cast<int64_t>(half);
        std::string s = std::to_string(f);
        return std::string(digits - s.size(), '0') + s;
    }

    // `inside`: what may go between the characters of the number, and
    // before and after it.
    Decimal make(const std::vector<std::string>& inside = {" ", "\t", "\n", "\r", "  "}) {
        uint64_t n = whole_part();
        std::string int_digits = std::to_string(n);
        int room = 18 - (n ? static_cast<int>(int_digits.size()) : 0);
        std::string frac_digits;
        switch (uniform(0, 4)) {
            case 0: break;  // an integer
            case 1:         // about 1/2 in at most 18 significant digits
                frac_digits = half_fraction(n, std::max(1, std::min(room, uniform(1, 18))));
                break;
            case 2:  // the same with further digits past the 18th
                frac_digits = half_fraction(n, std::max(1, room)) + digits(uniform(1, 6));
                break;
            case 3: frac_digits = digits(uniform(1, 22)); break;
            default: frac_digits = "5"; break;
        }
        if (n == 0 && chance(1, 3)) int_digits.clear();  // ".5"
        if (chance(1, 6)) int_digits = std::string(uniform(1, 20), '0') + int_digits;

        // With an exponent, the point moves by `shift` places and the exponent
        // takes it back; sometimes the exponent is anything from -400 to 400.
        bool exponent = chance(1, 2);
        int shift = 0;
        int exponent_value = 0;
        if (exponent) {
            shift = chance(3, 4) ? uniform(-25, 25) : 0;
            exponent_value = chance(1, 6) ? uniform(-400, 400) : shift;
        }
        std::string all = int_digits + frac_digits;
        int at = static_cast<int>(int_digits.size()) - shift;
        if (at < 0) {
            all = std::string(-at, '0') + all;
            at = 0;
        }
        if (at > static_cast<int>(all.size())) all += std::string(at - all.size(), '0');
        std::string mantissa = all.substr(0, at);
        bool point = at < static_cast<int>(all.size()) || !frac_digits.empty() || chance(1, 8);
        if (point) mantissa += "." + all.substr(at);

        Decimal d;
        std::string sign = std::vector<std::string>{"", "", "-", "+"}[uniform(0, 3)];
        std::string exponent_text;
        if (exponent) {
            exponent_text = std::string(1, "EeDd"[uniform(0, 3)]);
            if (exponent_value < 0) {
                exponent_text += '-';
            } else if (chance(1, 3)) {
                exponent_text += '+';
            }
            std::string e = std::to_string(std::abs(exponent_value));
            if (chance(1, 5)) e = std::string(uniform(1, 3), '0') + e;
            if (chance(1, 25)) {  // the letter alone: exponent 0
                e.clear();
                exponent_value = 0;
            }
            exponent_text += e;
        }
        std::string number = sign + mantissa + exponent_text;
        auto blank = [&] { return inside[uniform(0, static_cast<int>(inside.size()) - 1)]; };
        if (chance(1, 3)) d.text = blank();
        for (size_t i = 0; i < number.size(); ++i) {
            d.text += number[i];
            if (i + 1 < number.size() && chance(1, 10)) d.text += blank();
        }
        if (chance(1, 8)) d.text += blank();
        d.type = "\0\0!#%%&&x$N"[uniform(0, 10)];
        // With nothing before it, "&" would start a radix form.
        if (number.empty() && d.type == '&') d.type = '%';
        if (d.type) d.text += d.type;

        std::string normal_mantissa = limit_digits(mantissa);
        if (normal_mantissa == "." || normal_mantissa.empty()) normal_mantissa = "0";
        d.normalised = sign + normal_mantissa + "e" + std::to_string(exponent_value);
        d.integer_constant =
            !point && !exponent && mantissa.find_first_of("0123456789") != std::string::npos;
        if (d.integer_constant) {
            std::string significant =
                mantissa.substr(std::min(mantissa.find_first_not_of('0'), mantissa.size()));
            if (significant.size() <= 18) {
                d.constant_known = true;
                d.constant = significant.empty() ? 0 : std::stoll(significant);
                if (sign == "-") d.constant = -d.constant;
            }
        }
        return d;
    }

private:
    std::string digits(int count) {
        std::string s;
        for (int i = 0; i < count; ++i) s += static_cast<char>('0' + uniform(0, 9));
        return s;
    }

    // Digits past the 18th significant one become zeros.
    static std::string limit_digits(std::string s) {
        int significant = 0;
        for (char& c : s) {
            if (c < '0' || c > '9') continue;
            if (significant > 0 || c != '0') ++significant;
            if (significant > 18) c = '0';
        }
        return s;
    }

    std::mt19937 rng_;
};

// The expected result of a decimal text: strtod on the normalised text,
// then the rounding; "%" and "&" as the rules of integer constants say.
Result decimal_reference(const Decimal& d, Range range) {
    if (d.type == '%' || d.type == '&') {
        int64_t low = d.type == '%' ? -32768 : INT32_MIN;
        int64_t high = d.type == '%' ? 32767 : INT32_MAX;
        if (!d.integer_constant || !d.constant_known || d.constant < low || d.constant > high) {
            return std::nullopt;
        }
    }
    return rounded_reference(std::strtod(d.normalised.c_str(), nullptr), range);
}

TEST(ReadRoundedInteger, RandomDecimalTextsMatchStrtodAndNearbyint) {
    const uint32_t seeds[] = {1, 8, 2026};
    int double_rounded = 0, errors = 0, typed = 0, half_exact = 0;
    int mismatches = 0;
    for (uint32_t seed : seeds) {
        DecimalMaker maker(seed);
        for (int i = 0; i < 15000 && mismatches < 20; ++i) {
            Decimal d = maker.make();
            double x = std::strtod(d.normalised.c_str(), nullptr);
            // The cases the double rounding decides: the nearest double is
            // n + 1/2 while the text is not exactly that.
            double twice = 2 * x;
            if (std::fabs(x) < 4294967296.0 && twice == std::floor(twice) &&
                std::fmod(twice, 2) != 0) {
                long double exact = std::strtold(d.normalised.c_str(), nullptr);
                if (exact != static_cast<long double>(x))
                    ++double_rounded;
                else
                    ++half_exact;
            }
            if (d.type == '%' || d.type == '&') ++typed;
            for (Range range : {PORT, SPEED}) {
                Result expected = decimal_reference(d, range);
                Result got = integer_of(d.text, range);
                Result full = full_reader_of(d.text, range);
                if (!expected) ++errors;
                if (got != expected || full != expected) {
                    ++mismatches;
                    ADD_FAILURE() << "seed " << seed << " '" << d.text << "' (" << d.normalised
                                  << ") in [" << range.minimum << ", " << range.maximum
                                  << "]: expected " << shown(expected) << ", got " << shown(got)
                                  << ", full reader " << shown(full);
                }
            }
        }
    }
    // The generator must really reach what it aims at.
    EXPECT_GT(double_rounded, 2000);
    EXPECT_GT(half_exact, 5000);
    EXPECT_GT(errors, 20000);
    EXPECT_GT(typed, 8000);
}

// A radix text and its value by a computation of its own: the digits up
// to the one that would take the value past 32 bits, the sign in 32-bit
// two's complement, the 16-bit reading unless the upper half is in use or
// "&" follows, and the type character after the digits.
struct Radix {
    std::string text;
    Result value;  // nullopt: a type character the value does not allow
};

Radix make_radix(std::mt19937& rng) {
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    static const char* const prefixes[] = {"&H", "&h", "&O", "&o", "&"};
    std::string prefix = prefixes[uniform(0, 4)];
    unsigned radix = prefix.size() == 2 && (prefix[1] == 'H' || prefix[1] == 'h') ? 16 : 8;
    std::string sign = std::vector<std::string>{"", "", "-", "+"}[uniform(0, 3)];
    std::string digits;
    if (uniform(0, 3) == 0) digits = std::string(uniform(1, 6), '0');
    int count = uniform(0, radix == 16 ? 10 : 12);
    for (int i = 0; i < count; ++i) {
        digits += "0123456789abcdefABCDEF"[radix == 16 ? uniform(0, 21) : uniform(0, 7)];
    }
    // Values near the edges of the 16-bit reading.
    if (uniform(0, 3) == 0) {
        static const uint32_t edges[] = {0x7FFF,     0x8000,     0xFFFF,    0x10000,
                                         0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
        char buffer[16];
        unsigned edge = edges[uniform(0, 6)] + uniform(-1, 1);
        std::snprintf(buffer, sizeof buffer, radix == 16 ? "%X" : "%o", edge);
        digits = buffer;
    }
    static const char* const suffixes[] = {"",  "",  "&",  "&", "%", "%",
                                           "#", "!", " 5", "9", "G", "."};
    std::string suffix = suffixes[uniform(0, 11)];
    Radix r;
    r.text = std::string(uniform(0, 2), ' ') + prefix + sign + digits + suffix;

    std::string body = digits + suffix;
    uint64_t u = 0;
    size_t used = 0;
    for (; used < body.size(); ++used) {
        char c = static_cast<char>(body[used] | 0x20);
        unsigned d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99;
        if (d >= radix || u * radix + d > 0xFFFFFFFFu) break;
        u = u * radix + d;
    }
    char after = used < body.size() ? body[used] : 0;
    uint32_t v = static_cast<uint32_t>(u);
    if (sign == "-") v = 0 - v;
    int32_t value = static_cast<int32_t>(v);
    if (v >> 16 == 0 && after != '&') value = static_cast<int16_t>(v);
    r.value = value;
    bool digit_seen = used > 0;
    if (after == '%' && (!digit_seen || value < -32768 || value > 32767)) r.value = std::nullopt;
    if (after == '&' && !digit_seen) r.value = std::nullopt;
    return r;
}

TEST(ReadRoundedInteger, RandomRadixTextsMatchTheirOwnComputation) {
    std::mt19937 rng(4);
    int mismatches = 0;
    for (int i = 0; i < 10000 && mismatches < 20; ++i) {
        Radix r = make_radix(rng);
        for (Range range : {PORT, SPEED}) {
            Result expected = r.value;
            if (expected && (*expected < range.minimum || *expected > range.maximum))
                expected.reset();
            Result got = integer_of(r.text, range);
            Result full = full_reader_of(r.text, range);
            if (got != expected || full != expected) {
                ++mismatches;
                ADD_FAILURE() << "'" << r.text << "' in [" << range.minimum << ", " << range.maximum
                              << "]: expected " << shown(expected) << ", got " << shown(got)
                              << ", full reader " << shown(full);
            }
        }
    }
}

// The programs' reader, range-checked, on a heap block of exactly the
// text's size.
Result ranged_of(const std::string& text, Range range) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    int32_t value = 12345;
    if (!read_integer(bytes.data(), static_cast<uint16_t>(bytes.size()), range.minimum,
                      range.maximum, &value)) {
        EXPECT_EQ(value, 12345) << "'" << text << "': a refused value is not stored";
        return std::nullopt;
    }
    return value;
}

// The ranges the example programs read their words in: a port, a speed, a
// handshake, a count, a pause.
constexpr Range PROGRAM_RANGES[] = {{1, 4}, {50, 115200}, {0, 3}, {0, INT32_MAX}, {0, 0xFFFF}};

TEST(ReadInteger, TheRangeAppliesAfterRoundingToTheNearestEven) {
    struct Case {
        const char* text;
        Range range;
        Result expected;
    } cases[] = {
        {"0.5", {1, 4}, std::nullopt},  // 0
        {"1.5", {1, 4}, 2},
        {"4.5", {1, 4}, 4},
        {"4.500001", {1, 4}, std::nullopt},
        {"-0", {0, 3}, 0},
        {"-1", {0, 3}, std::nullopt},
        {"1", {50, 115200}, std::nullopt},
        {"49.5", {50, 115200}, 50},
        {"49.49", {50, 115200}, std::nullopt},
        {"115200.5", {50, 115200}, 115200},
        {"115201", {50, 115200}, std::nullopt},
        {"&H1C200", {50, 115200}, 115200},
        {"&HFFFF", {0, 0xFFFF}, std::nullopt},  // -1, the 16-bit reading
        {"&HFFFF&", {0, 0xFFFF}, 0xFFFF},
        {"2147483647", {0, INT32_MAX}, INT32_MAX},
        {"2147483648", {0, INT32_MAX}, std::nullopt},
        {"-2147483648", {INT32_MIN, -1}, INT32_MIN},
        {"3%", {0, 3}, 3},
        {"3.0%", {0, 3}, std::nullopt},  // a conversion error
        {"", {0, 3}, 0},
        {"x", {1, 4}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ranged_of(c.text, c.range), c.expected)
            << "'" << c.text << "' in [" << c.range.minimum << ", " << c.range.maximum << "]";
    }
}

// In every range the programs use, the same result as the full reader and
// the rounding in turn (which they used before), and as the references.
TEST(ReadInteger, RandomTextsInTheProgramsRangesMatchTheFullReader) {
    DecimalMaker maker(31);
    std::mt19937 rng(32);
    int mismatches = 0, accepted = 0;
    for (int i = 0; i < 6000 && mismatches < 20; ++i) {
        Decimal d = maker.make();
        Radix r = make_radix(rng);
        for (Range range : PROGRAM_RANGES) {
            Result radix_expected = r.value;
            if (radix_expected &&
                (*radix_expected < range.minimum || *radix_expected > range.maximum))
                radix_expected.reset();
            const struct {
                const std::string& text;
                Result expected;
            } texts[] = {{d.text, decimal_reference(d, range)}, {r.text, radix_expected}};
            for (const auto& t : texts) {
                Result got = ranged_of(t.text, range);
                Result full = full_reader_of(t.text, range);
                if (got) ++accepted;
                if (got != t.expected || full != t.expected) {
                    ++mismatches;
                    ADD_FAILURE() << "'" << t.text << "' in [" << range.minimum << ", "
                                  << range.maximum << "]: expected " << shown(t.expected)
                                  << ", got " << shown(got) << ", full reader " << shown(full);
                }
            }
        }
    }
    EXPECT_GT(accepted, 5000);
}

// The same references through the driver: KAVREL run on the simulated PC
// with the carrier present, so that the port is opened and closed and
// nothing else happens.
class DriverReading : public ::testing::Test {
protected:
    void run(const std::string& tail) {
        sim::Config c;
        c.carrier = true;
        for (sim::LineInputs& line : c.lines) line.cts = line.dsr = line.dcd = true;
        sim::power_on(c);
        sim::run_program(kavrel_main, tail);
    }
    bool untouched() {
        return sim::machine()
            .trace()
            .of({sim::Kind::In, sim::Kind::Out, sim::Kind::GetVec, sim::Kind::SetVec})
            .empty();
    }
};

// The speed text is everything after the first blank: blanks, tabs and
// line feeds may be in it, a carriage return would end the command text.
TEST_F(DriverReading, SpeedTextsGiveTheReferenceSpeed) {
    DecimalMaker maker(77);
    int runs = 0;
    for (int i = 0; runs < 1500; ++i) {
        std::string speed_text;
        Result expected;
        if (i % 4 == 3) {
            Radix r = make_radix(maker.rng());
            speed_text = r.text;
            expected = r.value;
        } else {
            Decimal d = maker.make({" ", "\t", "\n", "  "});
            speed_text = d.text;
            expected = decimal_reference(d, SPEED);
        }
        if (speed_text.size() > 120) continue;
        ++runs;
        const std::string tail = " 1 " + speed_text;
        run(tail);
        // A speed other than 0 outside 75 to 115200 (no divisor, or too slow
        // for the off-hook pauses) is refused with the usage screen.
        const bool refused = expected && *expected != 0 && (*expected < 75 || *expected > 115200);
        if (!expected || refused) {
            EXPECT_TRUE(untouched() && serial_state.configured == 0) << "'" << tail << "'";
        } else {
            ASSERT_EQ(serial_state.configured, 1) << "'" << tail << "'";
            EXPECT_EQ(serial_state.base_port, 0x3F8) << "'" << tail << "'";
            EXPECT_EQ(serial_state.saved_speed, *expected) << "'" << tail << "'";
        }
        EXPECT_EQ(sim::machine().console().empty(), !refused) << "'" << tail << "'";
    }
}

// The port text ends at the first blank.  The driver takes 0 to 4 and the
// four standard base addresses; any other port value gives the usage
// screen, a conversion error nothing at all.
TEST_F(DriverReading, PortTextsGiveTheReferencePort) {
    DecimalMaker maker(78);
    maker.favourites = {1, 2, 3, 4, 744, 760, 1000, 1016, 32767};
    const uint16_t bases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    int runs = 0, usage = 0, opened = 0, errors = 0;
    for (int i = 0; runs < 1500; ++i) {
        std::string port_text;
        Result expected;
        if (i % 4 == 3) {
            Radix r = make_radix(maker.rng());
            port_text = r.text;
            expected = r.value;
            if (expected && (*expected < PORT.minimum || *expected > PORT.maximum))
                expected.reset();
        } else {
            Decimal d = maker.make({"\t", "\n"});
            port_text = d.text;
            expected = decimal_reference(d, PORT);
        }
        // Leading blanks belong to the command tail, others would split it.
        port_text.erase(0, port_text.find_first_not_of(' '));
        if (port_text.empty() || port_text.find(' ') != std::string::npos ||
            port_text.size() > 120) {
            continue;
        }
        ++runs;
        const std::string tail = " " + port_text + " 2400";
        run(tail);
        const std::string context = "'" + tail + "', expected " + shown(expected);
        const std::string& console = sim::machine().console();
        if (!expected) {
            ++errors;
            EXPECT_TRUE(untouched() && console.empty() && serial_state.enabled == 1) << context;
            continue;
        }
        int32_t p = *expected;
        const uint16_t* base = std::find(bases, bases + 4, p);
        if (p == 0) {
            EXPECT_TRUE(untouched() && console.empty() && serial_state.enabled == 0) << context;
        } else if ((p >= 1 && p <= 4) || base != bases + 4) {
            ++opened;
            EXPECT_EQ(serial_state.base_port, p <= 4 ? bases[p - 1] : *base) << context;
            EXPECT_EQ(console, "") << context;
        } else {
            ++usage;
            EXPECT_TRUE(untouched() && console.size() > 100) << context;
        }
    }
    EXPECT_GT(usage, 100);
    EXPECT_GT(opened, 100);
    EXPECT_GT(errors, 100);
}

}  // namespace
