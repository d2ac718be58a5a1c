// Tables of cases for read_number and round_to_integer: radix forms, type
// characters, blanks inside numbers, the integer ranges and the limits of
// double precision.
#include "console/read_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

DoubleBits bits_of(double d) {
    DoubleBits b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Reads `text` from a heap block of exactly its size, so that any read past
// the end is caught by AddressSanitizer.
std::optional<DoubleBits> read(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    DoubleBits value = 0x7FF8DEADBEEF0000ull;
    uint8_t* data = bytes.empty() ? nullptr : bytes.data();
    if (!read_number(data, static_cast<uint16_t>(bytes.size()), &value)) return std::nullopt;
    return value;
}

// The value read and rounded the way the driver does it: nullopt for a
// conversion error in either step.
std::optional<int32_t> read_rounded(const std::string& text, int32_t minimum, int32_t maximum) {
    std::optional<DoubleBits> value = read(text);
    if (!value) return std::nullopt;
    int32_t result = 0;
    if (!round_to_integer(*value, minimum, maximum, &result)) return std::nullopt;
    return result;
}

std::optional<int32_t> as_port(const std::string& text) {
    return read_rounded(text, -32768, 32767);
}
std::optional<int32_t> as_speed(const std::string& text) {
    return read_rounded(text, INT32_MIN, INT32_MAX);
}

struct IntCase {
    const char* text;
    bool ok;
    int32_t value;  // the port (16-bit) or speed (32-bit) value when ok
};

void check_table(const std::vector<IntCase>& cases,
                 std::optional<int32_t> (*convert)(const std::string&)) {
    for (const IntCase& c : cases) {
        std::optional<int32_t> got = convert(c.text);
        if (c.ok) {
            ASSERT_TRUE(got.has_value()) << "'" << c.text << "' gave a conversion error";
            EXPECT_EQ(*got, c.value) << "'" << c.text << "'";
        } else {
            EXPECT_FALSE(got.has_value()) << "'" << c.text << "' gave " << got.value_or(0)
                                          << " instead of a conversion error";
        }
    }
}

TEST(ReadNumber, RadixFormsUseTwosComplementAndTheSixteenBitReading) {
    check_table(
        {
            {"&HFFFF", true, -1},     {"&hffff", true, -1},
            {"&H8000", true, -32768}, {"&H7FFF", true, 32767},
            {"&H2F8", true, 760},     {"&H3f8", true, 1016},
            {"&O17", true, 15},       {"&o17", true, 15},
            {"&17", true, 15},                             // "&" alone: octal
            {"&177777", true, -1},                         // 16-bit reading in octal too
            {"&18", true, 1},                              // 8 is no octal digit
            {"&O8", true, 0},         {"&H-1", true, -1},  // 32-bit two's complement
            {"&H+10", true, 16},      {"&H", true, 0},     // prefix without digits
            {"&", true, 0},           {"&HZ", true, 0},
            {"&H 10", true, 0},    // nothing is skipped after the prefix
            {"  &H10", true, 16},  // but leading blanks are
            {"&H10 ", true, 16},      {"&H1G", true, 1},
        },
        as_port);
    check_table(
        {
            {"&HFFFF&", true, 65535},  // "&" keeps the 32-bit reading
            {"&HFFFFFFFF", true, -1},
            {"&HFFFFFFFF&", true, -1},
            {"&H10000", true, 65536},
            {"&H80000000", true, INT32_MIN},
            {"&H7FFFFFFF", true, INT32_MAX},
            {"&H-8000", true, -32768},  // upper half not 0: 32-bit reading
            {"&H-FFFF", true, -65535},
            {"&H-0", true, 0},
            {"&37777777777", true, -1},
            {"&O-1", true, -1},
            {"&HFFFF#", true, -1},
            {"&HFFFF!", true, -1},
            {"&HFFFF%", true, -1},
            {"&H8000%", true, -32768},
            {"&H10000%", false, 0},  // 65536 is no 16-bit integer constant
            {"&HFFFFFFFF%", true, -1},
            {"&H%", false, 0},  // no digits: no integer constant
            {"&&", false, 0},
        },
        as_speed);
}

TEST(ReadNumber, RadixOverflowStopsAtTheOverflowingDigitWithoutError) {
    check_table(
        {
            {"&H123456789", true, 0x12345678},
            {"&HFFFFFFFFF", true, -1},
            {"&H100000000", true, 0x10000000},
            {"&H00000000000000001", true, 1},    // leading zeros never overflow
            {"&40000000000", true, 0x20000000},  // octal: 11th digit overflows
            {"&37777777777", true, -1},
            {"&HFFFFFFFFF%", true, -1},  // stops at a digit: no type check
            {"&H123456789&", true, 0x12345678},
        },
        as_speed);
}

TEST(ReadNumber, TypeCharactersFollowTheIntegerConstantRules) {
    check_table(
        {
            {"38400%", false, 0},
            {"38400&", true, 38400},
            {"38400#", true, 38400},
            {"38400!", true, 38400},
            {"38400 &", true, 38400},  // after ignored blanks
            {"38400 %", false, 0},
            {"32767%", true, 32767},
            {"-32768%", true, -32768},
            {"32768%", false, 0},
            {"-32769%", false, 0},
            {"00000000000000000000000032767%", true, 32767},
            {"2147483647&", true, INT32_MAX},
            {"-2147483648&", true, INT32_MIN},
            {"2147483648&", false, 0},
            {"1234567890123456789&", false, 0},
            {"3.5%", false, 0},
            {"3.%", false, 0},
            {"3.5&", false, 0},
            {"3.5#", true, 4},
            {"1E2&", false, 0},
            {"1E2%", false, 0},
            {"1D2#", true, 100},
            {"%", false, 0},  // no digits
            {"-%", false, 0},
            {".&", false, 0},
            {"!", true, 0},
            {"5$", true, 5},   // other characters end the number
            {"5%%", true, 5},  // looked at once
            {"5#%", true, 5},
        },
        as_speed);
}

TEST(ReadNumber, BlanksTabsAndLineEndsInsideADecimalNumberAreIgnored) {
    check_table(
        {
            {"96 00", true, 9600},
            {"38 400", true, 38400},
            {"38400 8", true, 384008},
            {"38400 N", true, 38400},
            {"9600 E2", true, 960000},
            {"9600e 2", true, 960000},
            {"9600E- 1", true, 960},
            {"  \t\n38400", true, 38400},
            {"3\t8\n4\r0 0", true, 38400},
            {"- 2 400", true, -2400},
            {"12.5 .5", true, 12},  // a second point ends the number
            {"1 2 . 5", true, 12},
            {"COM1", true, 0},
            {"com1", true, 0},
            {"", true, 0},
            {"   ", true, 0},
            {"-", true, 0},
            {"+", true, 0},
            {".", true, 0},
            {"+-5", true, 0},
            {"1E", true, 1},  // exponent letter without digits
            {"1E+", true, 1},
            {"1d-", true, 1},
            {"25e-1", true, 2},
            {"35D-1", true, 4},
            {".5e1", true, 5},
            {"5.", true, 5},
            {"0.000012e6", true, 12},
        },
        as_speed);
}

TEST(ReadNumber, ConversionToIntegersRoundsHalfToEvenBeforeTheRangeCheck) {
    check_table(
        {
            {"1.5", true, 2},
            {"2.5", true, 2},
            {"3.5", true, 4},
            {"0.5", true, 0},
            {"-0.5", true, 0},
            {"-2.5", true, -2},
            {"-3.5", true, -4},
            {"2.5000000000001", true, 3},
            {"2.4999999999999", true, 2},
            {"32767.4", true, 32767},
            {"32767.5", false, 0},
            {"32766.5", true, 32766},
            {"-32768.5", true, -32768},
            {"-32769.5", false, 0},
            {"-32768.6", false, 0},
            {"70000", false, 0},
            {"1E300", false, 0},
            {"1E-300", true, 0},
        },
        as_port);
    check_table(
        {
            {"3000000000", false, 0},
            {"2147483647.4", true, INT32_MAX},
            {"2147483647.5", false, 0},
            {"-2147483648.5", true, INT32_MIN},
            {"-2147483648.6", false, 0},
            {"-2147483649", false, 0},
            {"4294967296", false, 0},
            {"70000", true, 70000},
        },
        as_speed);
}

TEST(ReadNumber, EighteenSignificantDigitsThenZeros) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"123456789012345678999", 123456789012345678000.0},
        {"0000000000000000000001", 1.0},
        {"0.00000000000000000000123", 1.23e-21},
        {"1.23456789012345678999", 1.23456789012345678},
        {"9999999999999999999", 9999999999999999990.0},
        {"12345678901234567.89", 12345678901234567.8},
        // A 19th digit would lift this tie between 2^53 and 2^53 + 2 up.
        {"9007199254740993.001", 9007199254740992.0},
        {"9.007199254740993001E15", 9007199254740992.0},
    };
    for (const Case& c : cases) {
        std::optional<DoubleBits> got = read(c.text);
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(*got, bits_of(c.value)) << c.text;
    }
}

TEST(ReadNumber, MagnitudeAtOrAboveDblMaxIsAConversionError) {
    struct Case {
        const char* text;
        std::optional<DoubleBits> bits;
    } cases[] = {
        {"1.7976931348623157E308", std::nullopt},  // rounds to DBL_MAX
        {"-1.7976931348623157E308", std::nullopt},
        {"1.797693134862315708E308", std::nullopt},  // DBL_MAX exactly
        {"1.79769313486231565E308", std::nullopt},   // above the midpoint below DBL_MAX
        {"1.7976931348623156E308", 0x7FEFFFFFFFFFFFFEull},
        {"1.7976931348623155E308", 0x7FEFFFFFFFFFFFFEull},
        {"-1.7976931348623155E308", 0xFFEFFFFFFFFFFFFEull},
        {"1E309", std::nullopt},
        {"1E99999999999", std::nullopt},
        {"0E99999999999", 0},
        {"0.0000000000001E321", 0x7FE1CCF385EBC8A0ull},  // 1E308
        {"1E-99999999999", 0},
        {"-1E-99999999999", 0x8000000000000000ull},
        {"-0", 0x8000000000000000ull},
        {"4.9406564584124654E-324", 1},                      // smallest subnormal
        {"2.4703282292062328E-324", 1},                      // just above half of it
        {"2.4703282292062327E-324", 0},                      // just below half of it
        {"2.2250738585072014E-308", 0x0010000000000000ull},  // smallest normal
        {"2.2250738585072009E-308", 0x000FFFFFFFFFFFFFull},  // largest subnormal
        {"9007199254740993", 0x4340000000000000ull},         // tie 2^53 + 1: to even 2^53
        {"9007199254740995", 0x4340000000000002ull},         // tie 2^53 + 3: to even 2^53 + 4
        {"9007199254740993.01", 0x4340000000000001ull},      // above the tie
        // The digits past the 18th count as zeros, so this is the tie again.
        {"9007199254740993.0000001", 0x4340000000000000ull},
    };
    for (const Case& c : cases) {
        std::optional<DoubleBits> got = read(c.text);
        if (c.bits) {
            ASSERT_TRUE(got.has_value()) << c.text;
            EXPECT_EQ(*got, *c.bits) << c.text << std::hex << " got 0x" << *got;
        } else {
            EXPECT_FALSE(got.has_value()) << c.text;
        }
    }
}

TEST(ReadNumber, TextPastTheLengthIsNeverRead) {
    struct Case {
        const char* buffer;
        uint16_t length;
        double value;
    } cases[] = {
        {"38400", 3, 384.0},    {"96 00", 3, 96.0},
        {"38400%", 5, 38400.0},  // the "%" past the end would be an error
        {"1E5", 2, 1.0},        {"1.5", 1, 1.0},
        {"&HFFFF&", 6, -1.0},  // the "&" past the end would give 65535
        {"&H10", 1, 0.0},       {"   5", 2, 0.0},
        {"5", 0, 0.0},
    };
    for (const Case& c : cases) {
        // Copy exactly `length` bytes to a block of their size followed by the
        // rest in a separate block, so that ASan reports any read past the end.
        std::vector<uint8_t> bytes(c.buffer, c.buffer + c.length);
        DoubleBits value = 0;
        ASSERT_TRUE(read_number(bytes.data(), c.length, &value)) << c.buffer << " / " << c.length;
        EXPECT_EQ(value, bits_of(c.value)) << c.buffer << " / " << c.length;
        // And the same bytes with the rest of the text still behind them.
        std::string whole(c.buffer);
        ASSERT_TRUE(read_number(reinterpret_cast<const uint8_t*>(whole.data()), c.length, &value));
        EXPECT_EQ(value, bits_of(c.value)) << c.buffer << " / " << c.length;
    }
}

TEST(RoundToInteger, ValuesBeyondEveryRangeAndSpecialPatternsAreRefused) {
    struct Case {
        DoubleBits bits;
        bool ok;
        int32_t value;
    } cases[] = {
        {bits_of(4294967296.0), false, 0},
        {bits_of(-4294967296.0), false, 0},
        {bits_of(1e300), false, 0},
        {0x7FF0000000000000ull, false, 0},  // infinity
        {0x7FF8000000000000ull, false, 0},  // NaN
        {bits_of(-2147483648.0), true, INT32_MIN},
        {bits_of(2147483647.0), true, INT32_MAX},
        {bits_of(0.0), true, 0},
        {bits_of(-0.0), true, 0},
        {1, true, 0},  // smallest subnormal
        {bits_of(0.49999999999999994), true, 0},
        {bits_of(0.5000000000000001), true, 1},
        {bits_of(1048575.5), true, 1048576},
        {bits_of(-1048574.5), true, -1048574},
    };
    for (const Case& c : cases) {
        int32_t result = 12345;
        bool ok = round_to_integer(c.bits, INT32_MIN, INT32_MAX, &result);
        EXPECT_EQ(ok, c.ok) << std::hex << c.bits;
        if (ok && c.ok) {
            EXPECT_EQ(result, c.value) << std::hex << c.bits;
        }
    }
}

}  // namespace
