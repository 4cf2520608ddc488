// Reading number text: the numeric prefix, the three widths, decimals,
// integers and doubles, their errors, the exponent bounds, and
// independence from the process locale.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <string>
#include <tuple>

#include "CoreException.h"
#include "ErrorOf.h"
#include "TypeConversions.h"

using namespace zorvo;
using zorvo_test::thrown;

namespace {

// A finite number is mantissa times ten to the power of exp, so "123.45" is {12345, -2, ""}. For
// INF or NAN text the two numbers are 0 and notFinite carries the normalized spelling instead,
// sign included.
struct Decimal {
    int64_t mantissa;
    int exp;
    std::string notFinite;
    // Compares all three fields, so a row also fails when only the exponent or the leftover text
    // differs. 12 with exponent 0 and 120 with exponent -1 count as different, which lets the
    // tests pin the exact scaling.
    bool operator==(const Decimal&) const = default;
};

// GoogleTest finds this operator when a comparison fails and prints "-5E-1 []" for -0.5 instead of
// a dump of raw bytes.
std::ostream& operator<<(std::ostream& os, const Decimal& d) {
    return os << d.mantissa << "E" << d.exp << " [" << d.notFinite << "]";
}

// parseDecimal returns the mantissa and writes the exponent and the non-finite text through its
// first two reference arguments. The length is passed on its own, so the text needs no terminator.
Decimal decimal(const std::string& text) {
    Decimal d{0, 0, ""};
    d.mantissa = TypeConversions::parseDecimal(d.exp, d.notFinite, text.data(), text.size());
    return d;
}

// The result sits in one of two places: value when the number fits 64 bits, otherwise the digits
// in bigint with value left at 0. An empty bigint together with 0 therefore means a real zero or
// text without a number.
struct Integer {
    int64_t value;
    std::string bigint;
    bool operator==(const Integer&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Integer& i) { return os << i.value << " [" << i.bigint << "]"; }

Integer integer(const std::string& text) {
    Integer i{0, ""};
    i.value = TypeConversions::parseInt(i.bigint, text.data(), text.size());
    return i;
}

double real(const std::string& text) { return TypeConversions::parseDouble(text.data(), text.size()); }

}  // namespace

TEST(NumberParsing, NumericPrefix) {
    // Each pair is the input and its normalized prefix. Minus signs cancel in pairs ("--12" and
    // "-+-5" lose theirs), a plus is dropped, 'e' becomes 'E', and an exponent mark without digits
    // is cut, so "1E+" gives "1". The number is not evaluated: the zeros in "007.500" and the
    // "+05" of an exponent stay as written.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},           {"abc", ""},        {"12abc", "12"},      {"+12", "12"},    {"--12", "12"},
        {"-+-5", "5"},      {"12-3", "12"},     {"1.2.3", "1.2"},     {"1e5", "1E5"},   {"1E+05", "1E+05"},
        {"1E", "1"},        {"1E+", "1"},       {"1.E5", "1.E5"},     {".5", ".5"},     {"-", "-"},
        {"Infinity", "INF"}, {"-nan", "-NAN"},  {"+INF", ""},         {" 5", ""},       {"snanx", "SNAN"},
        {"-SNaN", "-SNAN"}, {"007.500", "007.500"}, {"1e-3x", "1E-3"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(TypeConversions::parseTAVONumeric(input), expected) << input;
}

TEST(NumberParsing, WideUnitsOutside7BitEndTheNumber) {
    EXPECT_EQ(TypeConversions::convertWideNumeric(L"1\u00e92", 3), "1#2");
    EXPECT_EQ(TypeConversions::convertUnicodeNumeric(u"-\u20ac", 2), "-#");
    EXPECT_EQ(TypeConversions::convertWideNumeric(L"", 0), "");
    // wchar_t is signed here: a negative unit is not a character below 128.
    const wchar_t negative[] = {L'1', static_cast<wchar_t>(-1 - 0x7FFFFFFF), L'2'};
    EXPECT_EQ(TypeConversions::convertWideNumeric(negative, 3), "1#2");

    std::string bigint;
    EXPECT_EQ(TypeConversions::parseInt(bigint, L"1\u00e92", 3), 1);
    EXPECT_EQ(TypeConversions::parseInt(bigint, u"1\u01322", 3), 1);
    EXPECT_EQ(TypeConversions::parseInt(bigint, negative, 3), 1);
    EXPECT_EQ(TypeConversions::parseDouble(u"2.5\u00b2", 4), 2.5);
    // A long wide number is narrowed beyond any small buffer.
    std::u16string longText(300, u'1');
    // 300 ones are about 1.1E299, still finite as a double, so the value can be compared directly.
    // The same text is far beyond 64 bits for parseInt, which then returns 0 and leaves the digits
    // in bigint.
    EXPECT_EQ(TypeConversions::parseDouble(longText.data(), longText.size()), std::stod(std::string(300, '1')));
    EXPECT_EQ(TypeConversions::parseInt(bigint, longText.data(), longText.size()), 0);
    EXPECT_EQ(bigint, std::string(300, '1'));
}

TEST(NumberParsing, Decimals) {
    // Trailing zeros move into the exponent ("100" is 1E2). A mantissa too long for 64 bits is
    // rounded: 9223372036854775808 drops its last digit and becomes 922337203685477581E1. The
    // exponent stays within -128 to 127: 1E130 moves three zeros into the mantissa to reach 127,
    // while 55E-130 is 0.55E-128 and rounds up to 1, and 15E-130 is 0.15E-128 and rounds to 0.
    const std::pair<std::string, Decimal> cases[] = {
        {"123.45", {12345, -2, ""}},
        {"100", {1, 2, ""}},
        {"-0.5", {-5, -1, ""}},
        {"0", {0, 0, ""}},
        {"-0", {0, 0, ""}},
        {std::string(20, '9'), {1000000000000000000, 2, ""}},
        {"-9223372036854775808", {std::numeric_limits<int64_t>::min(), 0, ""}},
        {"9223372036854775808", {922337203685477581, 1, ""}},
        {"1E130", {1000, 127, ""}},
        {"55E-130", {1, -128, ""}},
        {"15E-130", {0, 0, ""}},
        {"1E-130", {0, 0, ""}},
        {"INF", {0, 0, "INF"}},
        {"-snan", {0, 0, "-SNAN"}},
        {"abc", {0, 0, ""}},
        {"+", {0, 0, ""}},
        {"1E-2147483649", {0, 0, ""}},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(decimal(input), expected) << input;
}

TEST(NumberParsing, DecimalErrors) {
    // A minus sign or a point that no digit follows is an error, while "+" and "abc" in the test
    // above give 0. The difference comes from the prefix: a lone '-' is kept in it, but a '+' is
    // dropped and leaves it empty.
    const std::wstring noDigits =
        L"<DATA ERROR> Invalid number; Details: Received non numeric value while converting to decimal";
    const std::wstring exponent = L"<DATA ERROR> Decimal out of range; Details: Decimal exponent too large";
    for (const char* text : {"-", ".", "-.", ".E5"}) {
        CoreException e = thrown([&] { decimal(text); });
        EXPECT_EQ(e.code(), ERROR_NUM) << text;
        EXPECT_EQ(e.wwhat(), noDigits) << text;
    }
    // The three exponents lie just above the int range, just above the int64_t range and beyond 64
    // bits altogether. Only the positive direction fails; "1E-2147483649" quietly becomes zero in
    // the test above.
    for (const char* text : {"1E2147483648", "1E9223372036854775808", "1E99999999999999999999"}) {
        CoreException e = thrown([&] { decimal(text); });
        EXPECT_EQ(e.code(), ERROR_DECIMAL_OVERFLOW) << text;
        EXPECT_EQ(e.wwhat(), exponent) << text;
    }
    // Too large for the exponent range: no detail, the numeric text is kept.
    for (const char* text : {"1E200", "-12E145x"}) {
        // The outputs are declared outside the lambda because notFinite is read after the throw;
        // the decimal() helper would lose it. For "-12E145x" it holds "-12E145", without the
        // trailing letter.
        int exp = 0;
        std::string notFinite;
        std::string input = text;
        CoreException e = thrown([&] { TypeConversions::parseDecimal(exp, notFinite, input.data(), input.size()); });
        EXPECT_EQ(e.code(), ERROR_DECIMAL_OVERFLOW);
        EXPECT_EQ(e.wwhat(), L"<DATA ERROR> Decimal out of range");
        EXPECT_EQ(notFinite, TypeConversions::parseTAVONumeric(input));
    }
}

TEST(NumberParsing, Integers) {
    // The fraction is cut toward zero, so "-12.9" is -12, but only after the exponent is applied:
    // "12.5e1" is 125, not 120. Beyond 64 bits the digit text has no leading zeros and no
    // fraction, as in "-9223372036854775809" and "-123456789012345678901".
    const std::pair<std::string, Integer> cases[] = {
        {"42", {42, ""}},
        {"12.9", {12, ""}},
        {"-12.9", {-12, ""}},
        {"4.2E1", {42, ""}},
        {"1E3", {1000, ""}},
        {"9223372036854775807", {std::numeric_limits<int64_t>::max(), ""}},
        {"-9223372036854775808", {std::numeric_limits<int64_t>::min(), ""}},
        {"9223372036854775808", {0, "9223372036854775808"}},
        {"-0009223372036854775809", {0, "-9223372036854775809"}},
        {"1E19", {0, "10000000000000000000"}},
        {"-123456789012345678901.9", {0, "-123456789012345678901"}},
        {"NAN", {0, ""}},
        // Magnitudes below one and a lone sign are zero, not digit text.
        {".5", {0, ""}},
        {"-.5", {0, ""}},
        {"1E-1", {0, ""}},
        {"-", {0, ""}},
        {"1E-2000000000", {0, ""}},
        // Around the short form (a '-' and up to 18 digits, a fraction but
        // no exponent) and what ends it.
        {"999999999999999999", {999999999999999999, ""}},
        {"-999999999999999999", {-999999999999999999, ""}},
        {"1234567890123456789", {1234567890123456789, ""}},
        {"-0", {0, ""}},
        {"+5", {5, ""}},
        {"--5", {5, ""}},
        {"12e1", {120, ""}},
        {"12E", {12, ""}},
        {"12x3", {12, ""}},
        {"7 ", {7, ""}},
        {"00000000000000000000042", {42, ""}},
        {"-999999999999999999.99", {-999999999999999999, ""}},
        {"12.", {12, ""}},
        {"12.5.7", {12, ""}},
        {"12.5e1", {125, ""}},
        {"12.5E", {12, ""}},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(integer(input), expected) << input;
    // The digit text of an earlier call never survives a short integer.
    std::string bigint = "stale";
    EXPECT_EQ(TypeConversions::parseInt(bigint, "17", 2), 17);
    EXPECT_EQ(bigint, "");

    // 1E4096 would need 4097 digits, one more than the limit. 1E4095 below has exactly 4096 and is
    // still written out in full.
    CoreException e = thrown([] { integer("1E4096"); });
    EXPECT_EQ(e.code(), ERROR_DECIMAL_OVERFLOW);
    EXPECT_EQ(e.wwhat(), L"<DATA ERROR> Decimal out of range; Details: Number beyond 4096 digits");
    EXPECT_EQ(integer("1E4095").bigint, "1" + std::string(4095, '0'));
}

TEST(NumberParsing, Doubles) {
    EXPECT_EQ(real("1.5"), 1.5);
    EXPECT_EQ(real("-2E-3"), -0.002);
    EXPECT_EQ(real("abc"), 0.0);
    // Unlike the decimal and integer readers, parseDouble does not throw on a huge exponent; the
    // result is an infinity with the sign of the text.
    EXPECT_EQ(real("1E400"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(real("-1E400"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(real("4.9406564584124654E-324"), std::numeric_limits<double>::denorm_min());
    // The value underflows to negative zero. Since -0.0 == 0.0 holds, comparing the values could
    // not show a lost sign, so the sign bit is read.
    EXPECT_TRUE(std::signbit(real("-1E-400")));
    EXPECT_EQ(real("-INF"), -std::numeric_limits<double>::infinity());
    for (const char* text : {"-NAN", "-snan"}) {
        // A NaN is unequal even to itself, so the class and the sign bit are tested instead of the
        // value.
        EXPECT_TRUE(std::isnan(real(text)) && std::signbit(real(text))) << text;
    }
    for (const char* text : {"nan", "SNAN"}) {
        EXPECT_TRUE(std::isnan(real(text)) && !std::signbit(real(text))) << text;
    }
}

// A null text with a length reads as the empty text in every width.
TEST(NumberParsing, NullTextIsEmpty) {
    // The pointer type is deduced, so one body serves all three character widths. exp and bigint
    // start with leftovers to show that an empty text resets them and does not just leave them
    // alone.
    auto check = [](auto* none) {
        int exp = 1;
        std::string notFinite = "x", bigint = "x";
        EXPECT_EQ(TypeConversions::parseDecimal(exp, notFinite, none, 5), 0);
        EXPECT_EQ(exp, 0);
        EXPECT_EQ(TypeConversions::parseInt(bigint, none, 5), 0);
        EXPECT_EQ(bigint, "");
        EXPECT_EQ(TypeConversions::parseDouble(none, 5), 0.0);
    };
    // The casts choose the overload; a bare nullptr has no pointee type from which auto* could be
    // deduced.
    check(static_cast<const char*>(nullptr));
    check(static_cast<const wchar_t*>(nullptr));
    check(static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(TypeConversions::convertWideNumeric(nullptr, 3), "");
    EXPECT_EQ(TypeConversions::convertUnicodeNumeric(nullptr, 3), "");
}

TEST(NumberParsing, ComponentsAndPlainText) {
    int exponent = 0;
    bool negative = false;
    // The digits come back without leading and trailing zeros, and the exponent is adjusted to
    // match: 1.23E5 is 123 with two fraction digits, so 5 - 2 gives 3.
    EXPECT_EQ(TypeConversions::toDecimalComponents(exponent, negative, "-001.2300E+5"), "123");
    EXPECT_EQ(exponent, 3);
    EXPECT_TRUE(negative);
    EXPECT_EQ(TypeConversions::toDecimalComponents(exponent, negative, "000"), "0");
    EXPECT_EQ(exponent, 0);
    EXPECT_EQ(TypeConversions::toDecimalComponents(exponent, negative, "."), "");
    EXPECT_EQ(TypeConversions::toDecimalComponents(exponent, negative, "1E-2147483649"), "0");
    // This function does not trim its input first: a bare exponent mark is refused here, while
    // parseTAVONumeric would cut "1E" to "1".
    EXPECT_EQ(thrown([&] { TypeConversions::toDecimalComponents(exponent, negative, "1E"); }).code(),
              ERROR_DECIMAL_OVERFLOW);

    // A number below one has no zero before the point (".005"), and zeros that end up at the end
    // of a fraction vanish, so "100" with -2 is "1". The two long rows sit on the limit: 4096
    // fraction digits and 4096 integer digits.
    const std::tuple<std::string, int, std::string> cases[] = {
        {"12345", -2, "123.45"}, {"5", -3, ".005"},  {"100", -2, "1"},   {"5", 2, "500"},
        {"-5", -1, "-.5"},       {"000", -2, "0"},   {"-12", 0, "-12"},  {"1", -4096, "." + std::string(4095, '0') + "1"},
        {"7", 4095, "7" + std::string(4095, '0')},
    };
    for (const auto& [digits, exp, expected] : cases) {
        // applyExponent rewrites its argument in place, so it works on a copy of the constant row.
        std::string number = digits;
        TypeConversions::applyExponent(exp, number);
        EXPECT_EQ(number, expected) << digits << "E" << exp;
    }
    std::string number = "7";
    EXPECT_EQ(thrown([&] { TypeConversions::applyExponent(4096, number); }).code(), ERROR_DECIMAL_OVERFLOW);
    number = "1";
    EXPECT_EQ(thrown([&] { TypeConversions::applyExponent(-4097, number); }).code(), ERROR_DECIMAL_OVERFLOW);
    number = "1";
    // Adding the digit count to the largest int would overflow, so this row shows that the limit
    // is checked without relying on such a sum.
    EXPECT_EQ(thrown([&] { TypeConversions::applyExponent(std::numeric_limits<int>::max(), number); }).code(),
              ERROR_DECIMAL_OVERFLOW);

    EXPECT_EQ(TypeConversions::removeScientificNotation("-1.5E3"), "-1500");
    EXPECT_EQ(TypeConversions::removeScientificNotation("0.0500"), ".05");
    // The sign of zero survives in plain text, whereas parseDecimal returns a bare 0 for the same
    // input.
    EXPECT_EQ(TypeConversions::removeScientificNotation("-0"), "-0");
}

// A host that switches to a comma locale must not change a byte: the
// results are taken in the C locale and again under de_DE.
TEST(NumberParsing, CommaLocaleChangesNothing) {
    auto snapshot = [] {
        std::string out;
        // A CoreException becomes "ERR" and its code in the text, so inputs such as 2E400 that
        // fail as decimals are compared between the locales too and do not end the test.
        auto record = [&](auto fn) {
            try {
                out += fn() + ";";
            } catch (const CoreException& e) {
                out += "ERR " + std::to_string(e.code()) + ";";
            }
        };
        // "1,5" is the telling input: a reader that followed a comma locale would see 1.5 there
        // and stop at the point in "1.5".
        for (const char* text : {"1.5", "-2.25E-3", "1,5", "123456.789e10", "0.1", "2E400", "-1.5E-400"}) {
            const size_t n = std::strlen(text);
            int exp = 0;
            std::string notFinite, bigint;
            record([&] {
                // parseDecimal writes exp, so it runs in a statement of its own before exp is
                // formatted.
                int64_t m = TypeConversions::parseDecimal(exp, notFinite, text, n);
                return std::to_string(m) + "E" + std::to_string(exp);
            });
            // operator+ takes bigint by reference and reads it only in its body, after parseInt
            // has filled it.
            record([&] { return std::to_string(TypeConversions::parseInt(bigint, text, n)) + bigint; });
            const double d = TypeConversions::parseDouble(text, n);
            record([&] {
                const char* formatted = nullptr;
                // toString hands over an array made with new[], so the characters are copied into
                // result before delete[] releases them.
                size_t length = TypeConversions::toString(d, &formatted);
                std::string result(formatted, length);
                delete[] formatted;
                return result;
            });
            record([&] {
                int64_t m = TypeConversions::toDecimal(exp, d, notFinite);
                return std::to_string(m) + "E" + std::to_string(exp) + notFinite;
            });
            record([&] { return std::to_string(TypeConversions::toDouble(int64_t{15}, -1) == 1.5); });
            out += "\n";
        }
        return out;
    };
    const std::string reference = snapshot();

    // With a null name setlocale only queries. The pointer it returns may be overwritten by the
    // next call, so the name is copied into a string.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // Without this locale the second snapshot would run under the first one's rules and match it
    // while proving nothing, hence an ASSERT.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 is not installed";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    // C++ streams created later follow the global std::locale rather than the C setting alone, so
    // both are switched.
    const std::locale previousGlobal = std::locale::global(std::locale("de_DE.UTF-8"));
    const std::string underComma = snapshot();
    // Both settings are restored before the results are compared, so a mismatch cannot leave the
    // comma locale on for later tests. The C setting comes last because installing a named
    // std::locale changes it as well.
    std::locale::global(previousGlobal);
    std::setlocale(LC_ALL, previous.c_str());

    EXPECT_EQ(underComma, reference);
    // Two equal snapshots could still be equally wrong; these two checks prove that a point and an
    // infinity really were written.
    EXPECT_NE(reference.find("1.5;"), std::string::npos);
    EXPECT_NE(reference.find("INF;"), std::string::npos);
}

// Arbitrary text (number characters, signs, letters, NULs and bytes above
// 0x7F) through every reader and width: only CoreException may come out,
// and the sanitiser build checks that nothing reads out of bounds.
TEST(NumberParsing, ArbitraryInputIsSafe) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(1234);
    // 19 of the 37 characters are digits, so many texts start like numbers and get past the first
    // checks.
    const std::string alphabet = "0123456789012345678.+-eEINFASinfas# x";
    for (int round = 0; round < 20000; ++round) {
        std::string text(rng() % 40, '\0');
        for (char& c : text)
            c = rng() % 8 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
        const std::u16string utf16(text.begin(), text.end());
        std::wstring wide(text.size(), L'\0');
        // Going through int8_t turns a byte such as 0xFF into the unit -1 where wchar_t is signed,
        // whatever the sign of plain char.
        for (size_t i = 0; i < text.size(); ++i) wide[i] = static_cast<wchar_t>(static_cast<int8_t>(text[i]));
        int exp = 0;
        bool negative = false;
        std::string notFinite, bigint;
        // Each throwing reader has its own try, so a refusal by one does not skip the next.
        // parseDouble has none: an exception from it fails the test.
        auto all = [&](auto* units, size_t n) {
            try { TypeConversions::parseDecimal(exp, notFinite, units, n); } catch (const CoreException&) {}
            try { TypeConversions::parseInt(bigint, units, n); } catch (const CoreException&) {}
            TypeConversions::parseDouble(units, n);
        };
        all(text.data(), text.size());
        all(utf16.data(), utf16.size());
        all(wide.data(), wide.size());
        try { TypeConversions::toDecimalComponents(exp, negative, text); } catch (const CoreException&) {}
        try { TypeConversions::removeScientificNotation(TypeConversions::parseTAVONumeric(text)); } catch (const CoreException&) {}
    }
}
