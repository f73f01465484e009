/*
 * Checks turning numbers into text and back: shortest round-trip doubles, fixed decimals, and
 * strict parsing of doubles and signed 64-bit integers. The locale belongs to the whole process,
 * so the tests that switch it to a decimal comma set "C" again before they end.
 */
#include "engine/base/NumberText.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace velbo {
namespace {

TEST(NumberText, FormatsShortestRoundTripWithFractionOrExponent) {
    // Whole values keep ".0". 1e15 is still written in digits, while 2^53, about 9.0e15, takes an
    // exponent; at the small end 0.0001 stays plain and 1e-05 does not.
    const std::pair<double, const char*> cases[] = {
        {0.1, "0.1"},          {2.0, "2.0"},       {-2.0, "-2.0"},   {0.0, "0.0"},     {-0.0, "-0.0"},
        {1.0 / 24, "0.041666666666666664"},        {1e-05, "1e-05"}, {1.5e-07, "1.5e-07"},
        {0.0001, "0.0001"},    {29.97, "29.97"},   {12.5, "12.5"},   {1920.0, "1920.0"},
        {1e15, "1000000000000000.0"},              {9007199254740992.0, "9.007199254740992e+15"},
        {1e16, "1e+16"},       {1e300, "1e+300"},  {123456.789, "123456.789"},
        {std::numeric_limits<double>::infinity(), "inf"}, {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(NumberText::format(value), text) << text;
    EXPECT_EQ(NumberText::format(std::nan("")), "nan");
}

// The length checked last is made up of a minus sign, 309 digits, the point and one decimal: 312
// characters.
TEST(NumberText, FixedDecimalsWithAnOptionalSign) {
    struct Case {
        double value;
        int decimals;
        bool sign;
        const char* text;
    };
    // 2.25 is exact in binary, so it is a true tie and goes to the even digit, 2.2. A negative
    // value that rounds to zero keeps its minus, and the sign option gives zero a plus.
    const Case cases[] = {
        {-6.020599913279624, 1, true, "-6.0"}, {0, 1, true, "+0.0"},    {6.02, 1, true, "+6.0"},
        {-0.04, 1, true, "-0.0"},              {2.25, 1, false, "2.2"}, {1234.5678, 2, false, "1234.57"},
        {std::numeric_limits<double>::infinity(), 1, true, "+inf"},     {std::nan(""), 1, false, "nan"},
    };
    // Whatever locale the process has set (Qt sets the user's).
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    for (const auto& c : cases) EXPECT_EQ(NumberText::fixed(c.value, c.decimals, c.sign), c.text) << c.value;
    std::setlocale(LC_NUMERIC, "C");
    // The largest doubles are written out whole.
    EXPECT_EQ(NumberText::fixed(-1.7976931348623157e308, 1).size(), 312u);
}

TEST(NumberText, FormattingRoundTrips) {
    // 0.1 + 0.2 needs 17 digits to come back exactly; 5e-324 and 1.797e308 are the smallest and
    // largest positive finite doubles.
    for (double v : {0.1 + 0.2, 1.0 / 3, 6.02214076e23, 5e-324, 1.7976931348623157e308, 33.333333333333336}) {
        auto back = NumberText::parseDouble(NumberText::format(v));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, v);
    }
}

TEST(NumberText, ParsesDoublesLikeStrtodInTheCLocale) {
    // A locale with a decimal comma must not change what we read or write.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const std::pair<const char*, double> good[] = {
        {"1.5", 1.5}, {"-0", -0.0}, {"1e3", 1000}, {"0x10", 16}, {".5", 0.5}, {"+2", 2}, {"5.", 5},
    };
    for (auto [text, value] : good) {
        auto v = NumberText::parseDouble(text);
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(*v, value) << text;
    }
    EXPECT_TRUE(std::isinf(*NumberText::parseDouble("inf")));
    EXPECT_TRUE(std::isnan(*NumberText::parseDouble("nan")));
    // The whole text must be a number. Plain strtod would skip leading white space and stop
    // quietly at the "s" of "1s"; here both are refused, and "1,5" is refused even under a locale
    // that writes it so.
    for (const char* bad : {"", " 1", "1 ", "1,5", "abc", "1s", "--1", "\t2"})
        EXPECT_FALSE(NumberText::parseDouble(bad)) << '"' << bad << '"';
    EXPECT_EQ(NumberText::format(1.5), "1.5");
    std::setlocale(LC_NUMERIC, "C");
}

TEST(NumberText, ParsesWholeSigned64BitIntegers) {
    // Leading zeros do not mean octal, and both ends of the 64-bit range are accepted.
    const std::pair<const char*, std::int64_t> good[] = {
        {"0", 0}, {"42", 42}, {"+7", 7}, {"-3", -3}, {"-0", 0}, {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    };
    for (auto [text, value] : good) EXPECT_EQ(NumberText::parseInteger(text), value) << text;
    // 9223372036854775808 is one above the maximum, so it must fail rather than wrap or clamp.
    for (const char* bad : {"", "+", "-", "+-1", "1.0", "1e3", " 1", "1 ", "0x10", "9223372036854775808", "ten"})
        EXPECT_FALSE(NumberText::parseInteger(bad)) << '"' << bad << '"';
}

} // namespace
} // namespace velbo
