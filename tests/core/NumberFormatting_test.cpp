// Writing numbers as plain decimal text and converting between integers,
// decimals and doubles: rounding, the ends of the 64-bit range, the text
// handed out beyond it, and the errors.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>

#include "CoreException.h"
#include "TypeConversions.h"

using namespace zorvo;

namespace {

// Takes ownership of a toString result.
std::string owned(size_t length, const char* text) {
    EXPECT_NE(text, nullptr);
    // EXPECT_NE does not stop the test, so a null result has to be turned away before it is
    // dereferenced.
    if (text == nullptr) return std::string();
    // The returned length excludes the terminator, so the array holds at least length + 1
    // characters.
    EXPECT_EQ(text[length], '\0');
    std::string out(text, length);
    delete[] text;
    return out;
}

// Calls a toString form through `fn(&text)` and takes its result.
template <class Fn>
std::string written(Fn fn) {
    const char* text = nullptr;
    // The pointer is filled in by fn, so the call must finish before text is handed to owned.
    size_t length = fn(&text);
    return owned(length, text);
}

std::string decimalText(int64_t mantissa, int exp) {
    return written([&](const char** text) { return TypeConversions::toString(mantissa, exp, text); });
}

std::string doubleText(double value) {
    return written([&](const char** text) { return TypeConversions::toString(value, text); });
}

// The two outputs of toInteger as one comparable value. A number that fits has an empty bigint;
// one that does not has value 0 and its digits in bigint.
struct Integer {
    int64_t value;
    std::string bigint;
    bool operator==(const Integer&) const = default;
};

// Lets a failed comparison print both parts; the brackets make an empty bigint visible, as in "3
// []".
std::ostream& operator<<(std::ostream& os, const Integer& i) { return os << i.value << " [" << i.bigint << "]"; }

// kMin has no positive counterpart in int64_t, which makes it the case that catches a conversion
// negating its input carelessly.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

}  // namespace

TEST(NumberFormatting, IntegerAndBytesText) {
    EXPECT_EQ(written([](const char** text) { return TypeConversions::toString(kMin, text); }),
              "-9223372036854775808");
    const uint8_t ascii[] = {'a', '1', 0x7F};
    EXPECT_EQ(written([&](const char** text) { return TypeConversions::toString(ascii, 3, text); }), "a1\x7F");
    // 0x80 is the first byte outside ASCII. The result is length 0 and a null text, so this call
    // cannot go through written, which reports null as a failure.
    const uint8_t high[] = {'a', 0x80};
    const char* text = nullptr;
    EXPECT_EQ(TypeConversions::toString(high, 2, &text), 0u);
    EXPECT_EQ(text, nullptr);
}

TEST(NumberFormatting, DecimalText) {
    // No zero is written before the point, and trailing zeros after it are dropped: 100E-2 gives
    // "1". A positive exponent appends zeros even to a zero mantissa, so 0E2 gives "000".
    const std::tuple<int64_t, int, std::string> cases[] = {
        {12345, -2, "123.45"}, {5, -1, ".5"},   {-5, -1, "-.5"}, {5, 2, "500"},
        {0, 2, "000"},         {100, -2, "1"},  {1, -3, ".001"}, {kMin, -19, "-.9223372036854775808"},
        {kMax, 3, "9223372036854775807000"},
    };
    for (const auto& [mantissa, exp, expected] : cases)
        EXPECT_EQ(decimalText(mantissa, exp), expected) << mantissa << "E" << exp;

    // Five decimals are needed but only three digits exist, so two zeros are filled in after the
    // point.
    EXPECT_EQ(written([](const char** text) { return TypeConversions::toString("-123", -5, text); }), "-.00123");
    // Null digits give an empty text that is still allocated and owned by the caller, not a null
    // pointer.
    EXPECT_EQ(written([](const char** text) {
                  return TypeConversions::toString(static_cast<const char*>(nullptr), 3, text);
              }),
              "");
    const char* text = nullptr;
    try {
        // The exponent asks for 1,073,741,824 zeros after the 1; the call has to end in an
        // overflow error instead of a text.
        TypeConversions::toString(int64_t{1}, 1 << 30, &text);
        ADD_FAILURE() << "a billion zeros were accepted";
    } catch (const CoreException& e) {
        EXPECT_EQ(e.code(), ERROR_DECIMAL_OVERFLOW);
    }
}

TEST(NumberFormatting, DoubleText) {
    // Values are written with at most 20 significant digits and no exponent, so 1e100 shows 20
    // digits followed by 81 zeros. Negative zero and negative NaN lose their sign, while negative
    // infinity keeps it.
    const std::pair<double, std::string> cases[] = {
        {1.5, "1.5"},
        {100.0, "100"},
        {0.1, ".10000000000000000556"},
        {1.0 / 3, ".33333333333333331482"},
        {12345.678, "12345.677999999999883"},
        {1e21, "1" + std::string(21, '0')},
        {1e100, "10000000000000000159" + std::string(81, '0')},
        {-0.0, "0"},
        {-0.0009765625, "-.0009765625"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
        {-std::numeric_limits<double>::quiet_NaN(), "NAN"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(doubleText(value), expected) << value;
}

TEST(NumberFormatting, DecimalToInteger) {
    // Halves round away from zero: 25E-1 is 2.5 and gives 3, -25E-1 gives -3. A result outside 64
    // bits goes out as digits: 9E18 still fits, 10E18 does not. The row with the smallest int as
    // exponent covers a scale whose negation would overflow.
    const std::tuple<int64_t, int, Integer> cases[] = {
        {25, -1, {3, ""}},
        {-25, -1, {-3, ""}},
        {5, -1, {1, ""}},
        {4, -1, {0, ""}},
        {5, -3, {0, ""}},
        {-5, -1, {-1, ""}},
        {9, 18, {9000000000000000000, ""}},
        {10, 18, {0, "1" + std::string(19, '0')}},
        {kMax, 0, {kMax, ""}},
        {kMin, -1, {-922337203685477581, ""}},
        // Zero with an exponent of 19 or more is digit text like any such value.
        {0, 18, {0, ""}},
        {0, 19, {0, "0"}},
        {0, 40, {0, "0"}},
        {kMax, -2147483647 - 1, {0, ""}},
        // Halves at every distance, and the ends of 64 bits either way.
        {15, -1, {2, ""}},
        {-15, -1, {-2, ""}},
        {1499, -3, {1, ""}},
        {-1500, -3, {-2, ""}},
        {kMax, -18, {9, ""}},
        {kMax, -19, {1, ""}},
        {4999999999999999999, -19, {0, ""}},
        {5000000000000000000, -19, {1, ""}},
        {kMin, -19, {-1, ""}},
        {kMax, -20, {0, ""}},
        {kMin, 0, {kMin, ""}},
        {922337203685477580, 1, {9223372036854775800, ""}},
        {922337203685477581, 1, {0, "9223372036854775810"}},
        {-922337203685477580, 1, {-9223372036854775800, ""}},
        {kMin, 1, {0, "-92233720368547758080"}},
    };
    for (const auto& [mantissa, exp, expected] : cases) {
        // The stale text proves that toInteger clears bigint when the value fits; otherwise the
        // comparison with "" fails.
        Integer got{0, "stale"};
        got.value = TypeConversions::toInteger(mantissa, exp, got.bigint);
        EXPECT_EQ(got, expected) << mantissa << "E" << exp;
    }

    // Rounding away from zero at the ends of the range hands out the
    // digits, and so does an integer part beyond 64 bits.
    const std::tuple<const char*, int, Integer> digitCases[] = {
        {"92233720368547758075", -1, {0, "9223372036854775808"}},
        {"92233720368547758074", -1, {kMax, ""}},
        {"-92233720368547758085", -1, {0, "-9223372036854775809"}},
        {"-92233720368547758084", -1, {kMin, ""}},
        {"123456789012345678901234", -2, {0, "1234567890123456789012"}},
        {"99999999999999999999", -1, {0, "10000000000000000000"}},
        {"0005", -1, {1, ""}},
        {"-", 3, {0, ""}},
        {nullptr, 3, {0, ""}},
    };
    // Rounding is decided on the full digit text: "92233720368547758075" at -1 is
    // 9223372036854775807.5, which rounds to one more than kMax and so comes back as text, while a
    // final 4 rounds down to kMax. A carry can also lengthen the number, as in the row of nines. A
    // lone "-" and null both count as zero.
    for (const auto& [digits, exp, expected] : digitCases) {
        Integer got{0, ""};
        got.value = TypeConversions::toInteger(digits, exp, got.bigint);
        // A null char pointer must not be streamed, so the message names it instead.
        EXPECT_EQ(got, expected) << (digits ? digits : "null") << "E" << exp;
    }
    std::string bigint;
    try {
        TypeConversions::toInteger("12x", 0, bigint);
        ADD_FAILURE() << "non-digit text accepted";
    } catch (const CoreException& e) {
        EXPECT_EQ(e.code(), ERROR_NUM);
    }
}

TEST(NumberFormatting, DoubleToInteger) {
    // 0.49999999999999994 is the largest double below one half; adding 0.5 to it in double
    // arithmetic gives 1.0, so rounding by adding and truncating would return 1. At the upper end,
    // 9223372036854774784 is the last double below 2^63 and fits, while 2^63 itself becomes text.
    // At the lower end -2^63 still fits and the next double beyond it does not.
    const std::pair<double, Integer> cases[] = {
        {2.5, {3, ""}},
        {-2.5, {-3, ""}},
        {0.49999999999999994, {0, ""}},
        {-9223372036854775808.0, {kMin, ""}},
        {9223372036854774784.0, {9223372036854774784, ""}},
        {9223372036854775808.0, {0, "9223372036854775808"}},
        {-9223372036854777856.0, {0, "-9223372036854777856"}},
        {1e19, {0, "10000000000000000000"}},
    };
    for (const auto& [value, expected] : cases) {
        Integer got{0, ""};
        got.value = TypeConversions::toInteger(value, got.bigint);
        EXPECT_EQ(got, expected) << value;
    }
    // NaN and infinity have codes of their own, and the message for negative infinity carries no
    // sign.
    const std::tuple<double, ErrorCode, const wchar_t*> errors[] = {
        {std::numeric_limits<double>::quiet_NaN(), ERROR_NAN_TO_INT, L"<DATA ERROR> Cannot convert NAN to integer"},
        {-std::numeric_limits<double>::infinity(), ERROR_INF_TO_INT, L"<DATA ERROR> Cannot convert INF to integer"},
    };
    for (const auto& [value, code, message] : errors) {
        std::string bigint;
        try {
            TypeConversions::toInteger(value, bigint);
            ADD_FAILURE() << value << " converted";
        } catch (const CoreException& e) {
            EXPECT_EQ(e.code(), code);
            EXPECT_EQ(e.wwhat(), message);
        }
    }
}

TEST(NumberFormatting, DoubleToDecimal) {
    // Both outputs start with leftover values, so the checks below show that they are overwritten
    // on an ordinary conversion.
    int exp = 99;
    std::string notFinite = "stale";
    // 0.1 is stored as 0.10000000000000000555..., which rounds to 19 digits as 1000000000000000056
    // with exponent -19.
    EXPECT_EQ(TypeConversions::toDecimal(exp, 0.1, notFinite), 1000000000000000056);
    EXPECT_EQ(exp, -19);
    EXPECT_EQ(notFinite, "");

    // An integer mantissa cannot hold the sign of zero, so it is reported through notFinite
    // although the value is finite.
    EXPECT_EQ(TypeConversions::toDecimal(exp, -0.0, notFinite), 0);
    EXPECT_EQ(exp, 0);
    EXPECT_EQ(notFinite, "-0");

    const std::pair<double, const char*> specials[] = {
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {-std::numeric_limits<double>::quiet_NaN(), "-NAN"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    // Unlike the text form, this conversion keeps the sign of a NaN. Mantissa and exponent are
    // reset to 0, leaving notFinite as the only carrier of the value.
    for (const auto& [value, name] : specials) {
        EXPECT_EQ(TypeConversions::toDecimal(exp, value, notFinite), 0);
        EXPECT_EQ(exp, 0);
        EXPECT_EQ(notFinite, name);
    }
    try {
        TypeConversions::toDecimal(exp, 1e300, notFinite);
        ADD_FAILURE() << "1e300 fitted";
    } catch (const CoreException& e) {
        EXPECT_EQ(e.code(), ERROR_DECIMAL_OVERFLOW);
        // The text is filled in even though the call throws, so a caller that catches the overflow
        // can still show the number.
        EXPECT_EQ(notFinite, "1.00000000000000005250476E+300");
    }
}

TEST(NumberFormatting, DecimalToDouble) {
    EXPECT_EQ(TypeConversions::toDouble(int64_t{15}, -1), 1.5);
    // A zero mantissa has to win over the exponent; multiplying 0 by an infinite power of ten
    // would give NaN.
    EXPECT_EQ(TypeConversions::toDouble(int64_t{0}, 400), 0.0);
    // Reverses the 0.1 case of DoubleToDecimal: 19 digits are enough to get the same double back.
    EXPECT_EQ(TypeConversions::toDouble(int64_t{1000000000000000056}, -19), 0.1);
    EXPECT_EQ(TypeConversions::toDouble(kMin, 0), -9223372036854775808.0);
    // Too large a magnitude gives infinity here, not an exception.
    EXPECT_EQ(TypeConversions::toDouble(int64_t{1}, 400), std::numeric_limits<double>::infinity());
    EXPECT_EQ(TypeConversions::toDouble("-25", -1), -2.5);
    EXPECT_EQ(TypeConversions::toDouble("0", 7), 0.0);
    EXPECT_EQ(TypeConversions::toDouble(static_cast<const char*>(nullptr), 7), 0.0);
    // -0.0 compares equal to 0.0, so only signbit shows that the digit text kept its sign.
    EXPECT_TRUE(std::signbit(TypeConversions::toDouble("-0", 0)));
}

// Every double bit pattern class and mantissa/exponent pairs far outside
// the decimal range: only CoreException may come out, texts are owned.
TEST(NumberFormatting, ArbitraryNumbersAreSafe) {
    // The fixed seed makes each run use the same numbers, so a failure can be repeated.
    std::mt19937_64 rng(99);
    for (int round = 0; round < 20000; ++round) {
        const uint64_t bits = rng();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // Called outside a try block: the text form must accept any bit pattern, NaNs and
        // infinities included, and give at least one character.
        std::string text = doubleText(value);
        EXPECT_FALSE(text.empty());
        int exp = 0;
        std::string notFinite, bigint;
        // Only CoreException is swallowed; an exception of another type escapes and fails the
        // test. The results themselves are not compared.
        try { TypeConversions::toDecimal(exp, value, notFinite); } catch (const CoreException&) {}
        try { TypeConversions::toInteger(value, bigint); } catch (const CoreException&) {}

        const int64_t mantissa = static_cast<int64_t>(rng());
        // The remainder lies in 0 to 10000, so the scale runs from -5000 to 5000.
        const int scale = static_cast<int>(rng() % 10001) - 5000;
        try { decimalText(mantissa, scale); } catch (const CoreException&) {}
        try { TypeConversions::toInteger(mantissa, scale, bigint); } catch (const CoreException&) {}
        // Also outside a try block, since a scale beyond the range of a double must not raise an
        // error.
        TypeConversions::toDouble(mantissa, scale);
    }
}
