// read_number and round_to_integer against independent references: the
// host's correctly rounded strtod and nearbyint in the ties-to-even mode,
// on a large seeded set of random texts.
#include "console/read_number.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

double double_of(DoubleBits b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

DoubleBits bits_of(double d) {
    DoubleBits b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// One random decimal text and the text strtod gets for it.
struct Sample {
    std::string text;        // as read_number sees it
    std::string normalised;  // blanks removed, D -> E, digits past the 18th zero
};

class TextMaker {
public:
    explicit TextMaker(uint32_t seed) : rng_(seed) {}

    Sample make() {
        // The parts without blanks: sign, mantissa with or without a point,
        // exponent.  Then blanks go in between the characters.
        std::string sign = pick({"", "", "+", "-"});
        std::string mantissa = make_mantissa();
        int exponent_value = 0;
        std::string exponent;
        if (chance(3, 4)) {
            exponent_value = make_exponent(mantissa);
            exponent = std::string(1, "EeDd"[uniform(0, 3)]);
            if (exponent_value < 0) {
                exponent += '-';
            } else if (chance(1, 3)) {
                exponent += '+';
            }
            std::string digits = std::to_string(std::abs(exponent_value));
            if (chance(1, 5)) digits = std::string(uniform(1, 4), '0') + digits;
            if (chance(1, 20)) digits.clear();  // letter without digits: exponent 0
            exponent += digits;
        }
        Sample s;
        s.text = std::string(uniform(0, 2) ? 0 : uniform(1, 3), ' ');
        if (chance(1, 4)) s.text += "\t\n";
        std::string number = sign + mantissa + exponent;
        for (size_t i = 0; i < number.size(); ++i) {
            s.text += number[i];
            if (i + 1 < number.size() && chance(1, 12))
                s.text += pick({" ", "\t", "\n", "\r", "  "});
        }
        if (chance(1, 5)) s.text += pick({" ", "!", "#", " x", "N", "$1"});
        s.normalised =
            sign + limit_digits(mantissa) + "e" +
            (exponent.size() > 1 && std::isdigit(static_cast<unsigned char>(exponent.back()))
                 ? exponent.substr(1)
                 : "0");
        return s;
    }

    std::mt19937& rng() { return rng_; }

private:
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int n, int d) { return uniform(1, d) <= n; }
    std::string pick(std::initializer_list<const char*> options) {
        auto it = options.begin();
        std::advance(it, uniform(0, static_cast<int>(options.size()) - 1));
        return *it;
    }
    std::string digits(int count) {
        std::string s;
        for (int i = 0; i < count; ++i) s += static_cast<char>('0' + uniform(0, 9));
        return s;
    }

    std::string make_mantissa() {
        switch (uniform(0, 5)) {
            case 0: {
                // Halfway between two doubles: an odd multiple of half an ulp in
                // [2^53, 2^59], exact in at most 18 digits; sometimes one off.
                int e = uniform(53, 59);
                uint64_t m = (uint64_t{1} << 52) | (rng_() & ((uint64_t{1} << 52) - 1)) |
                             (static_cast<uint64_t>(rng_()) << 32 & ((uint64_t{1} << 52) - 1));
                uint64_t v = (m << (e - 52)) + (uint64_t{1} << (e - 53));
                v += uniform(-1, 1);
                return std::to_string(v);
            }
            case 1: {
                // The shortest text of a random double, digit for digit.
                double d;
                do {
                    d = double_of((static_cast<uint64_t>(rng_()) << 32 | rng_()) &
                                  0x7FFFFFFFFFFFFFFFull);
                } while (!std::isfinite(d));
                char buffer[64];
                std::snprintf(buffer, sizeof buffer, "%.17e", d);
                std::string s(buffer);
                // Keep the mantissa only; the exponent is made separately.
                return s.substr(0, s.find('e'));
            }
            default: {
                std::string s;
                if (chance(1, 3)) s = std::string(uniform(1, 5), '0');  // leading zeros
                int count = uniform(1, 25);
                s += digits(count);
                if (chance(2, 3)) {
                    size_t at = static_cast<size_t>(uniform(0, static_cast<int>(s.size())));
                    s.insert(at, ".");
                }
                return s;
            }
        }
    }

    // Exponents that put the value in the interesting ranges: ordinary,
    // near the largest double, near and inside the subnormal range, beyond.
    int make_exponent(const std::string& mantissa) {
        // The power of ten of the mantissa's leading digit.
        int lead = 0;
        size_t point = mantissa.find('.');
        size_t first = mantissa.find_first_of("123456789");
        if (first != std::string::npos) {
            size_t int_end = point == std::string::npos ? mantissa.size() : point;
            lead = first < int_end ? static_cast<int>(int_end - first - 1)
                                   : -static_cast<int>(first - int_end);
        }
        switch (uniform(0, 4)) {
            case 0: return uniform(-20, 20);
            case 1: return 308 - lead + uniform(-1, 0);    // near DBL_MAX
            case 2: return -308 - lead + uniform(-16, 1);  // subnormal range
            case 3: return -324 - lead + uniform(-1, 1);   // smallest subnormals
            default: return uniform(-400, 400);
        }
    }

    // Digits past the 18th significant one become zeros.
    static std::string limit_digits(const std::string& mantissa) {
        std::string s = mantissa;
        int significant = 0;
        for (char& c : s) {
            if (c < '0' || c > '9') continue;
            if (significant > 0 || c != '0') ++significant;
            if (significant > 18) c = '0';
        }
        if (s == ".") s = "0";
        return s;
    }

    std::mt19937 rng_;
};

std::string hex(DoubleBits b) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(b));
    return buffer;
}

std::optional<DoubleBits> read(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    DoubleBits value = 0;
    if (!read_number(bytes.data(), static_cast<uint16_t>(bytes.size()), &value))
        return std::nullopt;
    return value;
}

TEST(ReadNumberOracle, DecimalTextsMatchCorrectlyRoundedStrtodBitForBit) {
    TextMaker maker(20240611);
    int errors_expected = 0, subnormals = 0, mismatches = 0;
    for (int i = 0; i < 60000 && mismatches < 20; ++i) {
        Sample s = maker.make();
        double expected = std::strtod(s.normalised.c_str(), nullptr);
        std::optional<DoubleBits> got = read(s.text);
        bool overflow = !(std::fabs(expected) < DBL_MAX);
        if (overflow) {
            ++errors_expected;
            if (got) {
                ++mismatches;
                ADD_FAILURE() << "'" << s.text << "' (" << s.normalised << ") gave 0x" << std::hex
                              << *got << " instead of a conversion error";
            }
            continue;
        }
        if (std::fpclassify(expected) == FP_SUBNORMAL) ++subnormals;
        if (!got || *got != bits_of(expected)) {
            ++mismatches;
            ADD_FAILURE() << "'" << s.text << "' (" << s.normalised << "): expected 0x" << std::hex
                          << bits_of(expected) << ", got " << (got ? hex(*got) : "error");
        }
    }
    // The generator must really reach the edges it aims at.
    EXPECT_GT(errors_expected, 1000);
    EXPECT_GT(subnormals, 1000);
}

// The reference rounding: nearbyint in the ties-to-even mode, range check
// done on the double.
std::optional<int32_t> reference_round(double x, int32_t minimum, int32_t maximum) {
    std::fesetround(FE_TONEAREST);
    double r = std::nearbyint(x);
    if (!(r >= minimum && r <= maximum)) return std::nullopt;
    return static_cast<int32_t>(r);
}

TEST(ReadNumberOracle, RoundToIntegerMatchesNearbyintInBothRanges) {
    std::mt19937 rng(7);
    std::vector<double> values;
    for (double edge : {0.0, 32767.0, 32768.0, 65536.0, 2147483647.0, 2147483648.0, 4294967296.0}) {
        for (double offset : {-1.5, -1.0, -0.5, -0.25, 0.0, 0.25, 0.5, 1.0, 1.5}) {
            values.push_back(edge + offset);
            values.push_back(-(edge + offset));
        }
    }
    std::uniform_real_distribution<double> wide(-5e9, 5e9), narrow(-70000, 70000);
    std::uniform_int_distribution<int> halves(-140000, 140000);
    for (int i = 0; i < 100000; ++i) {
        values.push_back(wide(rng));
        values.push_back(narrow(rng));
        values.push_back(halves(rng) * 0.5);
        values.push_back(std::nextafter(halves(rng) * 0.5, (i & 1) ? 1e10 : -1e10));
        values.push_back(double_of(static_cast<uint64_t>(rng()) << 32 | rng()));
    }
    int mismatches = 0;
    for (double x : values) {
        if (std::isnan(x)) continue;
        for (auto [minimum, maximum] :
             {std::pair<int32_t, int32_t>{-32768, 32767}, {INT32_MIN, INT32_MAX}}) {
            std::optional<int32_t> expected = reference_round(x, minimum, maximum);
            int32_t got = 0;
            bool ok = round_to_integer(bits_of(x), minimum, maximum, &got);
            if (ok != expected.has_value() || (ok && got != *expected)) {
                if (++mismatches <= 20) {
                    ADD_FAILURE() << x << " in [" << minimum << ", " << maximum << "]: expected "
                                  << (expected ? std::to_string(*expected) : "error") << ", got "
                                  << (ok ? std::to_string(got) : "error");
                }
            }
        }
    }
}

// The decimal reader and the rounding together, on texts that look like
// port and speed values.
TEST(ReadNumberOracle, IntegerTextsRoundLikeTheReference) {
    TextMaker maker(99);
    std::uniform_int_distribution<int64_t> whole(-3000000000LL, 3000000000LL);
    const char* fractions[] = {"", ".5", ".4999", ".5001", ".25", ".75", "5E-1", ".0"};
    std::uniform_int_distribution<int> fraction(0, 7);
    for (int i = 0; i < 20000; ++i) {
        int64_t w = whole(maker.rng());
        if (i & 1) w /= 50000;  // near the 16-bit range
        std::string text = std::to_string(w) + fractions[fraction(maker.rng())];
        double x = std::strtod(text.c_str(), nullptr);
        std::optional<DoubleBits> got = read(text);
        ASSERT_TRUE(got.has_value()) << text;
        ASSERT_EQ(*got, bits_of(x)) << text;
        for (auto [minimum, maximum] :
             {std::pair<int32_t, int32_t>{-32768, 32767}, {INT32_MIN, INT32_MAX}}) {
            std::optional<int32_t> expected = reference_round(x, minimum, maximum);
            int32_t r = 0;
            bool ok = round_to_integer(*got, minimum, maximum, &r);
            ASSERT_EQ(ok, expected.has_value()) << text;
            if (ok) {
                ASSERT_EQ(r, *expected) << text;
            }
        }
    }
}

}  // namespace
