// Variable's conversions: numbers against the references in
// tests/data/conversions/conversions.tsv (Python decimal with ROUND_HALF_UP,
// made by make_conversions.py there), then the rules of each target kind,
// the errors that pass through and the wide-text output into a buffer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CoreException.h"
#include "CoreOption.h"
#include "ErrorOf.h"
#include "HexText.h"
#include "TAVOList.h"
#include "zorvocore/Variable.h"

using namespace zorvo;
using zorvo_test::errorOf;
using zorvo_test::messageOf;
using zorvo_test::toHex;

namespace {

using Owned = std::unique_ptr<Variable>;

// A result as "KIND payload", the form the reference table uses.
std::string describe(const Variable* v) {
    // A null pointer and a Variable of type NONE are different answers: null means the kind has no
    // such conversion, NONE that the source was itself none. The tables below rely on seeing them
    // apart.
    if (v == nullptr) return "null";
    char text[64];
    switch (v->get_type()) {
    case Variable::NONE:
        return "NONE";
    case Variable::BOOL:
        return v->get_int64() != 0 ? "BOOL 1" : "BOOL 0";
    case Variable::INT64:
        return "INT64 " + std::to_string(v->get_int64());
    case Variable::INTEGER_CCHARS:
        return "INTEGER_CCHARS " + v->get_string();
    case Variable::DOUBLE: {
        uint64_t bits;
        const double d = v->get_double();
        // The bit pattern is shown instead of a decimal text, so a last-bit rounding difference or
        // the sign of zero is visible: -0.0 prints as 8000000000000000.
        std::memcpy(&bits, &d, 8);
        std::snprintf(text, sizeof text, "DOUBLE %016llX", static_cast<unsigned long long>(bits));
        return text;
    }
    case Variable::DECIMAL:
        // Mantissa and power of ten stay separate fields: 1.25 is "125 -2". Equal values with
        // different scales therefore give different texts.
        return "DECIMAL " + std::to_string(v->get_int64()) + " " + std::to_string(v->get_scale());
    case Variable::DECIMAL_CCHARS:
        return "DECIMAL_CCHARS " + v->get_string() + " " + std::to_string(v->get_scale());
    case Variable::CCHARS:
        return "CCHARS " + v->get_string();
    case Variable::BYTES:
        return "BYTES " + toHex(v->get_bytes(), v->get_length());
    default:
        // Kinds without a case of their own, the wide and UTF-16 texts among them, show only their
        // type number; tests that expect those compare the text directly.
        return "type " + std::to_string(v->get_type());
    }
}

// Builds the source value of a reference row; the caller owns the result. A kind not named in the
// first three tests is read as a decimal, so a misspelt kind in the table is not reported here.
Variable* sourceOf(const std::string& kind, const std::string& text) {
    if (kind == "DOUBLE") return Variable::new_double(std::strtod(text.c_str(), nullptr));
    if (kind == "INT64") return Variable::new_integer(std::stoll(text));
    if (kind == "CCHARS") return Variable::new_string(text);
    std::istringstream in(text);  // DECIMAL: mantissa and scale
    long long mantissa;
    int scale;
    in >> mantissa >> scale;
    return Variable::new_decimal(mantissa, scale);
}

// Runs the conversion named in a reference row and passes its new Variable, or null, to the
// caller. An unknown name falls through to the string conversion.
Variable* convert(const Variable& v, const std::string& target) {
    if (target == "integer") return v.convert_to_integer_variable();
    if (target == "double") return v.convert_to_double_variable();
    if (target == "decimal") return v.convert_to_decimal_variable();
    return v.convert_to_string_variable();
}

// Takes the conversion as a member pointer so that one helper serves each target kind. The result
// is wrapped in Owned, so a conversion that succeeds against expectation leaks nothing.
ErrorCode conversionError(Variable* (Variable::*conversion)() const, const Variable& v) {
    return errorOf([&] { Owned((v.*conversion)()); });
}

// Makes a bytes value without naming a code page. The data is copied because the string passed in
// is often a temporary that ends with the statement.
Owned bytes(const std::string& b) {
    return Owned(Variable::new_bytes_COPY(reinterpret_cast<const byte*>(b.data()), b.size()));
}

Owned rawBytes(const std::string& b, TAVOLocale locale) {
    // Allocated with new[] and handed over to the Variable on return, so it must not be deleted
    // here.
    auto* copy = new byte[b.size()];
    std::memcpy(copy, b.data(), b.size());
    return Owned(Variable::new_rawbytes_TRANSFER(copy, b.size(), locale));
}

}  // namespace

TEST(VariableConversions, NumbersMatchTheDecimalReferences) {
    std::ifstream in(std::string(ZORVO_TEST_DATA_DIR) + "/conversions/conversions.tsv");
    // Without this an unreadable file would skip the loop, and only the row count at the end would
    // fail.
    ASSERT_TRUE(in.is_open());
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        // The fields are source kind, source text, target and expected description. getline yields
        // no field after a trailing tab, so a row with an empty last field has only three and ends
        // the test.
        ASSERT_EQ(f.size(), 4u) << line;
        Owned source(sourceOf(f[0], f[1]));
        Owned result(convert(*source, f[2]));
        EXPECT_EQ(describe(result.get()), f[3]) << f[0] << " " << f[1] << " to " << f[2];
        ++rows;
    }
    EXPECT_GT(rows, 150);
}

TEST(VariableConversions, BoolRules) {
    static int host;
    // Text that is no number, such as "abc", counts as 0 and gives false, while NAN and INF give
    // true. None stays none, and a date, an array or a metatype has no truth value and gives null.
    // The raw pointers are owned by nobody until the loop wraps them.
    struct Case {
        const char* name;
        Variable* value;
        const char* expected;
    } cases[] = {
        {"text abc", Variable::new_string("abc"), "BOOL 0"},
        {"text NAN", Variable::new_string("NAN"), "BOOL 1"},
        {"text 0.0", Variable::new_string("0.0"), "BOOL 0"},
        {"wide 2", Variable::new_string(L"2"), "BOOL 1"},
        {"utf16 -0", Variable::new_string(u"-0"), "BOOL 0"},
        {"double NaN", Variable::new_double(std::nan("")), "BOOL 1"},
        {"double 0", Variable::new_double(0.0), "BOOL 0"},
        {"big integer", Variable::new_integer("99999999999999999999"), "BOOL 1"},
        {"decimal 0", Variable::new_decimal(0, 5), "BOOL 0"},
        {"decimal text INF", Variable::new_decimal("INF", 0), "BOOL 1"},
        {"null bytes", Variable::new_bytes_BORROW(nullptr, 0), "BOOL 0"},
        {"bytes 7", bytes("7").release(), "BOOL 1"},
        {"bytes too large a decimal", bytes("1E200").release(), "BOOL 1"},
        {"bytes lone minus", bytes("-").release(), "BOOL 0"},
        {"host object", Variable::new_extension_object(&host), "BOOL 1"},
        {"none", Variable::new_none(), "NONE"},
        {"date", Variable::new_date_COPY("2024-01-01"), "null"},
        {"array", Variable::new_array(0), "null"},
        {"metatype", Variable::new_metatype(NULLABLE_BOOL), "null"},
    };
    for (auto& c : cases) {
        Owned value(c.value);
        Owned result(value->convert_to_bool_variable());
        EXPECT_EQ(describe(result.get()), c.expected) << c.name;
    }
    Owned minus(Variable::new_string("-"));
    // A lone minus is an error as text, although the same character held as bytes gives false in
    // the table above.
    EXPECT_EQ(conversionError(&Variable::convert_to_bool_variable, *minus), ERROR_NUM);
}

TEST(VariableConversions, IntegerDoubleAndDecimalRules) {
    // Each source has its expected integer, double and decimal form. Integers beyond 64 bits
    // switch to text: 1E19 exceeds 9223372036854775807 and becomes INTEGER_CCHARS, while its
    // decimal needs only mantissa 1 and scale 19. The text INF has integer 0 but an infinite
    // double. Negative zero keeps its sign as a double and as a decimal, and loses it as an
    // integer.
    struct Case {
        const char* name;
        Variable* value;
        const char* integer;
        const char* dbl;
        const char* decimal;
    } cases[] = {
        {"bool", Variable::new_bool(true), "INT64 1", "DOUBLE 3FF0000000000000", "DECIMAL 1 0"},
        {"wide 12.9", Variable::new_string(L"12.9"), "INT64 12", "DOUBLE 4029CCCCCCCCCCCD", "DECIMAL 129 -1"},
        {"utf16 1E19", Variable::new_string(u"1E19"), "INTEGER_CCHARS 10000000000000000000",
         "DOUBLE 43E158E460913D00", "DECIMAL 1 19"},
        {"text INF", Variable::new_string("INF"), "INT64 0", "DOUBLE 7FF0000000000000", "DECIMAL_CCHARS INF 0"},
        {"big integer", Variable::new_integer("-12345678901234567890"), "INTEGER_CCHARS -12345678901234567890",
         "DOUBLE C3E56A95319D63E1", "DECIMAL_CCHARS -12345678901234567890 0"},
        {"decimal text", Variable::new_decimal("-125", -2), "INT64 -1", "DOUBLE BFF4000000000000",
         "DECIMAL_CCHARS -125 -2"},
        {"double -0", Variable::new_double(-0.0), "INT64 0", "DOUBLE 8000000000000000", "DECIMAL_CCHARS -0 0"},
        {"bytes 42", bytes("42").release(), "INT64 42", "DOUBLE 4045000000000000", "DECIMAL 42 0"},
        {"null bytes", Variable::new_bytes_BORROW(nullptr, 0), "null", "null", "null"},
        {"none", Variable::new_none(), "NONE", "NONE", "NONE"},
        {"oref", Variable::new_string(true, "7", 1, Variable::COPY_DATA), "INT64 7", "DOUBLE 401C000000000000",
         "DECIMAL 7 0"},
        {"time", Variable::new_time_COPY("12:00:00"), "null", "null", "null"},
    };
    for (auto& c : cases) {
        Owned value(c.value);
        Owned integer(value->convert_to_integer_variable());
        Owned dbl(value->convert_to_double_variable());
        Owned decimal(value->convert_to_decimal_variable());
        EXPECT_EQ(describe(integer.get()), c.integer) << c.name;
        EXPECT_EQ(describe(dbl.get()), c.dbl) << c.name;
        EXPECT_EQ(describe(decimal.get()), c.decimal) << c.name;
    }

    // Real NaN and infinite values, unlike the text INF in the table, have no integer form: each
    // raises its own error, whether held as a double or as a decimal text.
    Owned nan(Variable::new_double(std::nan(""))), inf(Variable::new_double(-INFINITY));
    Owned nanText(Variable::new_decimal("NAN", 0)), infText(Variable::new_decimal("INF", 0));
    EXPECT_EQ(conversionError(&Variable::convert_to_integer_variable, *nan), ERROR_NAN_TO_INT);
    EXPECT_EQ(conversionError(&Variable::convert_to_integer_variable, *inf), ERROR_INF_TO_INT);
    EXPECT_EQ(conversionError(&Variable::convert_to_integer_variable, *nanText), ERROR_NAN_TO_INT);
    EXPECT_EQ(conversionError(&Variable::convert_to_integer_variable, *infText), ERROR_INF_TO_INT);
    Owned point(Variable::new_string("."));
    EXPECT_EQ(conversionError(&Variable::convert_to_decimal_variable, *point), ERROR_NUM);
    // As text 1E200 passes the range of the decimal conversion and is an error; the same
    // characters as bytes still gave a plain true in the bool rules.
    Owned huge(Variable::new_string("1E200"));
    EXPECT_EQ(conversionError(&Variable::convert_to_decimal_variable, *huge), ERROR_DECIMAL_OVERFLOW);
}

TEST(VariableConversions, BytesStringAndWideRules) {
    // Neither array has a terminating zero, so both are passed with their length. 100 hex is the
    // first unit that does not fit in a byte.
    const wchar_t wideHigh[] = {L'a', 0x100};
    const char16_t utf16[] = {u'h', 0xE9};
    auto list = new TAVOList(Unicode, false);
    Owned one(Variable::new_integer(1));
    // The list is given to a Variable below, while `one` stays owned here; both live to the end of
    // their use in this test.
    list->add(one.get());
    // The bytes form writes wide text as one byte per unit while each unit fits, so "ab" is 6162.
    // A single unit above 255 switches the whole text to four little-endian bytes per unit, giving
    // 61000000 00010000. Numbers turn into their text first, and a double drops the leading zero:
    // 0.1 starts with 2E, the point.
    struct Case {
        const char* name;
        Variable* value;
        const char* bytes;
        std::wstring text;   // of the string conversion, "-" for null
        std::wstring wide;   // of the wide conversion
    } cases[] = {
        {"bool", Variable::new_bool(true), "BYTES 31", L"1", L"1"},
        {"integer", Variable::new_integer(-42), "BYTES 2D3432", L"-42", L"-42"},
        {"decimal", Variable::new_decimal(125, -2), "BYTES 312E3235", L"1.25", L"1.25"},
        {"double", Variable::new_double(0.1), "BYTES 2E3130303030303030303030303030303030353536",
         L".10000000000000000556", L".10000000000000000556"},
        {"date", Variable::new_date_COPY("2024"), "BYTES 32303234", L"2024", L"2024"},
        {"latin-1 bytes", bytes("h\xE9").release(), "BYTES 68E9", L"h\u00E9", L"h\u00E9"},
        {"wide text", Variable::new_string(L"ab"), "BYTES 6162", L"ab", L"ab"},
        {"wide beyond 255", Variable::new_string(wideHigh, 2), "BYTES 6100000000010000", L"a\u0100", L"a\u0100"},
        {"utf16", Variable::new_string(utf16, 2), "BYTES 68E9", L"h\u00E9", L"h\u00E9"},
        {"list", Variable::new_tavolist_TRANSFER(list), "BYTES 030401", L"-", L"-"},
        {"array", Variable::new_array(0), "null", L"-", L"-"},
    };
    for (auto& c : cases) {
        Owned value(c.value);
        Owned b(value->convert_to_bytes_variable());
        Owned s(value->convert_to_string_variable());
        Owned w(value->convert_to_wstring_variable());
        EXPECT_EQ(describe(b.get()), c.bytes) << c.name;
        // The dash stands for a null result and keeps the null pointer from being followed. It
        // works because no case here has a lone dash as its text.
        EXPECT_EQ(s != nullptr ? s->toString() : L"-", c.text) << c.name;
        EXPECT_EQ(w != nullptr ? w->get_wstring() : L"-", c.wide) << c.name;
        // The wide conversion must give WCHARS whatever the source was, unlike the string
        // conversion, whose kind depends on its source.
        if (w != nullptr) {
            EXPECT_EQ(w->get_type(), Variable::WCHARS) << c.name;
        }
    }

    // Text keeps its width; 8-bit results are CCHARS.
    Owned wide(Variable::new_string(L"x")), oref(Variable::new_string(true, "x", 1, Variable::COPY_DATA));
    EXPECT_EQ(Owned(wide->convert_to_string_variable())->get_type(), Variable::WCHARS);
    EXPECT_EQ(Owned(oref->convert_to_string_variable())->get_type(), Variable::CCHARS);
    Owned ascii(bytes("abc"));
    EXPECT_EQ(Owned(ascii->convert_to_string_variable())->get_type(), Variable::CCHARS);

    Owned latin(bytes("h\xE9"));
    // One byte above 7F is enough to make the result wide; the pure ASCII bytes before it stayed
    // 8-bit.
    EXPECT_EQ(Owned(latin->convert_to_string_variable())->get_type(), Variable::WCHARS);
    // From here on decoded bytes come out as UTF-16 instead of wide text. The option is not tied
    // to one Variable, so it also affects conversions elsewhere until it is set back.
    CoreOption::set_CHAR16_OUT(true);
    Owned asUtf16(latin->convert_to_string_variable());
    Owned unknownPage(rawBytes("\xE9", UTF_8));
    // The error code is stored and compared only after the option is reset. The last check repeats
    // the call with the option off, so the refusal is tested for both output widths.
    const ErrorCode refused = conversionError(&Variable::convert_to_string_variable, *unknownPage);
    CoreOption::set_CHAR16_OUT(false);
    EXPECT_EQ(asUtf16->get_type(), Variable::UCHARS);
    EXPECT_EQ(asUtf16->get_u16string(), u"h\u00E9");
    EXPECT_EQ(refused, ERROR_UNSUPPORTED);
    EXPECT_EQ(conversionError(&Variable::convert_to_string_variable, *unknownPage), ERROR_UNSUPPORTED);

    // A decimal whose plain text would pass the digit bound is refused,
    // never shown as 0.
    Owned tiny(Variable::new_decimal(5, -5000));
    EXPECT_EQ(conversionError(&Variable::convert_to_string_variable, *tiny), ERROR_DECIMAL_OVERFLOW);
    EXPECT_EQ(conversionError(&Variable::convert_to_wstring_variable, *tiny), ERROR_DECIMAL_OVERFLOW);

    // Bytes in a server code page are decoded; one that cannot be opened gives null.
    Owned alef(rawBytes("\xE0", CP1255));
    Owned alefWide(alef->convert_to_wstring_variable());
    // Ends the test on null, as the next line follows the pointer.
    ASSERT_NE(alefWide, nullptr);
    EXPECT_EQ(alefWide->get_wstring(), L"\u05D0");
    // The two conversions differ for the same value: the string form raised ERROR_UNSUPPORTED
    // above, the wide form answers with null.
    EXPECT_EQ(Owned(unknownPage->convert_to_wstring_variable()), nullptr);
    Owned alefBytes(alef->convert_to_bytes_variable());
    // Converting bytes to bytes keeps the code page, so the result can still be decoded as CP1255
    // later.
    EXPECT_EQ(alefBytes->get_locale(), CP1255);
}

TEST(VariableConversions, ListRules) {
    // Two encoded elements: the first byte of each counts the whole element, itself included. 03
    // 04 01 is three bytes long, and 02 01 is an element of two bytes.
    Owned encoded(bytes(std::string("\x03\x04\x01\x02\x01", 5)));
    Owned value(encoded->convert_to_tavolist_variable());
    ASSERT_EQ(value->get_type(), Variable::TAVOLIST);
    auto* list = static_cast<TAVOList*>(value->get_core_object());
    EXPECT_EQ(list->count(), 2u);
    EXPECT_EQ(list->getCharSet(), Unicode);
    // Only the Variable holds the list. get_core_object hands out the pointer without adding a
    // reference, so `list` is valid only while `value` lives.
    EXPECT_EQ(list->reference_count(), 1);

    Owned again(value->convert_to_tavolist_variable());
    // Converting a value that is already a list makes a second Variable on the same list object,
    // not a copy. Each Variable holds one reference, so the count is 2 while both exist, and a
    // change through one would show in the other.
    EXPECT_EQ(again->get_core_object(), list);
    EXPECT_EQ(list->reference_count(), 2);

    Owned text(Variable::new_string(std::string("\x03\x04\x07", 3)));
    // Text is decoded in the same way as bytes. The temporary Variable lives until the end of the
    // statement, so count() is read while its list still exists.
    EXPECT_EQ(static_cast<TAVOList*>(Owned(text->convert_to_tavolist_variable())->get_core_object())->count(), 1u);
    // The length byte promises 5 bytes and only 2 are there. Broken data of a fitting kind is an
    // error, whereas an integer, which cannot hold a list, gives null.
    Owned broken(bytes("\x05\x01"));
    EXPECT_EQ(conversionError(&Variable::convert_to_tavolist_variable, *broken), ERROR_NOT_LIST);
    Owned number(Variable::new_integer(3));
    EXPECT_EQ(Owned(number->convert_to_tavolist_variable()), nullptr);
    EXPECT_TRUE(Owned(Owned(Variable::new_none())->convert_to_tavolist_variable())->is_none());
}

TEST(VariableConversions, ScalarShortcutsNeverDereferenceNull) {
    EXPECT_EQ(Owned(Variable::new_string("12.9"))->convert_to_int64(), 12);
    // Decimals round and text is cut: mantissa 25 with scale -1 is 2.5 and gives 3, while the text
    // 12.9 gives 12.
    EXPECT_EQ(Owned(Variable::new_decimal(25, -1))->convert_to_int64(), 3);
    EXPECT_EQ(Owned(Variable::new_string(L"2.5"))->convert_to_double(), 2.5);
    Owned array(Variable::new_array(0)), none(Variable::new_none()), big(Variable::new_string("1E19"));
    // The array converts to null and the none value to NONE; the shortcuts turn both into
    // ERROR_BAD_ARG, as a plain number has no way to express them. An integer that exists but
    // passes 64 bits gets ERROR_LARGE_ARG instead.
    EXPECT_EQ(errorOf([&] { array->convert_to_int64(); }), ERROR_BAD_ARG);
    EXPECT_EQ(errorOf([&] { none->convert_to_int64(); }), ERROR_BAD_ARG);
    EXPECT_EQ(errorOf([&] { big->convert_to_int64(); }), ERROR_LARGE_ARG);
    EXPECT_EQ(errorOf([&] { array->convert_to_double(); }), ERROR_BAD_ARG);
    EXPECT_EQ(errorOf([&] { none->convert_to_double(); }), ERROR_BAD_ARG);
}

// convert_to_int64 reads most kinds without making the integer value; it
// must give what that value gives: its integer, or the same error and text.
TEST(VariableConversions, Int64AgreesWithTheIntegerValueOfEveryKind) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The decimals sit at the edges. 922337203685477581 with scale 1 is 9223372036854775810, 3
    // above the 64-bit maximum, though its mantissa fits. 12345678901234567890 with scale -1 is
    // the reverse: the mantissa is too large, but the value 1234567890123456789 fits. Zero with
    // scale 19 is still zero.
    Owned values[] = {
        Owned(Variable::new_bool(true)),
        Owned(Variable::new_integer(-7LL)),
        Owned(Variable::new_double(-2.5)),
        Owned(Variable::new_double(1e19)),
        Owned(Variable::new_double(nan)),
        Owned(Variable::new_decimal(-25LL, -1)),
        Owned(Variable::new_decimal(922337203685477581LL, 1)),
        Owned(Variable::new_decimal(0LL, 19)),
        Owned(Variable::new_decimal("12345678901234567890", -1)),
        Owned(Variable::new_integer("123456789012345678901")),
        Owned(Variable::new_string("-42")),
        Owned(Variable::new_string("99999999999999999999")),
        Owned(Variable::new_string(L"3.9")),
        Owned(Variable::new_string(u"-1E2")),
        Owned(bytes("17")),
        Owned(Variable::new_none()),
        Owned(Variable::new_array(0)),
    };
    for (const Owned& v : values) {
        // Adds the type number to a failure message, the only hint at which of the values went
        // wrong.
        SCOPED_TRACE(static_cast<int>(v->get_type()));
        // Both results start at 0 and keep it when an error is thrown, so the last comparison also
        // holds for the failing values.
        int64_t got = 0;
        const std::wstring message = messageOf([&] { got = v->convert_to_int64(); });
        std::wstring expectedMessage;
        int64_t expected = 0;
        // Derives the expected outcome from the integer value. The two errors thrown here must
        // match those of convert_to_int64 in text, so a changed wording there has to be repeated
        // here.
        expectedMessage = messageOf([&] {
            Owned integer(v->convert_to_integer_variable());
            if (integer == nullptr || integer->is_none()) throw CoreException(ERROR_BAD_ARG, std::string("Value has no integer form"));
            if (integer->get_type() == Variable::INTEGER_CCHARS)
                throw CoreException(ERROR_LARGE_ARG, "Integer beyond 64 bits: " + integer->get_string());
            expected = integer->get_int64();
        });
        EXPECT_EQ(message, expectedMessage);
        EXPECT_EQ(got, expected);
    }
}

TEST(VariableConversions, OutputToWstring) {
    // The result counts the units without the terminating zero, and -1 means nothing could be
    // written. A number that would fit without its zero gives 0, as "42" does with two units.
    // Decoded code page bytes need no room for a zero: one byte fills a buffer of one unit and
    // gives 1.
    struct Case {
        const char* name;
        Variable* value;
        size_t bufferSize;
        int result;
        std::wstring written;  // the units written, terminating 0 included
    } cases[] = {
        {"integer fits", Variable::new_integer(42), 3, 2, std::wstring(L"42\0", 3)},
        {"integer without room for 0", Variable::new_integer(42), 2, 0, L""},
        {"none", Variable::new_none(), 1, 0, std::wstring(1, L'\0')},
        {"none into nothing", Variable::new_none(), 0, -1, L""},
        {"wide text", Variable::new_string(L"abc"), 4, 3, std::wstring(L"abc\0", 4)},
        {"wide text too long", Variable::new_string(L"abc"), 3, -1, L""},
        {"utf16", Variable::new_string(u"\u00E9"), 2, 1, std::wstring(L"\u00E9\0", 2)},
        {"latin-1 bytes", bytes("h\xE9").release(), 3, 2, std::wstring(L"h\u00E9\0", 3)},
        {"code page bytes", rawBytes("\xE0", CP1255).release(), 1, 1, L"\u05D0"},
        {"code page bytes, no room", rawBytes("\xE0", CP1255).release(), 0, -1, L""},
        {"unknown code page", rawBytes("\x80", UTF_8).release(), 4, -1, L""},
        {"decimal", Variable::new_decimal(-5, -1), 4, 3, std::wstring(L"-.5\0", 4)},
        {"bool", Variable::new_bool(false), 2, 1, std::wstring(L"0\0", 2)},
        {"array", Variable::new_array(0), 8, -1, L""},
    };
    for (auto& c : cases) {
        Owned value(c.value);
        // The buffer has 8 units whatever size the call is told, so a write past the stated size
        // lands on a marker and not outside the array.
        std::vector<wchar_t> buffer(8, L'#');
        EXPECT_EQ(value->output_to_wstring(buffer.data(), c.bufferSize), c.result) << c.name;
        EXPECT_EQ(std::wstring(buffer.data(), c.written.size()), c.written) << c.name;
        // The first unit after the expected text must still be the marker. For refused values
        // nothing is expected, so this checks that even the first unit was left alone.
        EXPECT_EQ(buffer[c.written.size()], L'#') << c.name;
    }

    wchar_t buffer[8];
    Owned number(Variable::new_integer(7));
    Owned view(number->output_to_wstring_as_variable(buffer, 8));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->get_type(), Variable::WCHARS);
    // The Variable returned is a view: it points at the caller's buffer and does not free it. The
    // buffer must therefore outlive it, which holds here because it is declared first.
    EXPECT_EQ(view->get_wchar_buffer(), buffer);
    EXPECT_FALSE(view->m_bOwnsBuffer);
    EXPECT_EQ(view->get_wstring(), L"7");
    // A value without a text form gives a null pointer here, where output_to_wstring gives -1.
    EXPECT_EQ(Owned(Owned(Variable::new_array(0))->output_to_wstring_as_variable(buffer, 8)), nullptr);
}

TEST(VariableConversions, WidenToWstring) {
    // Allocated with new[] and without a terminating zero, because the call takes the length and,
    // with true as its last argument, frees the array.
    auto* text = new char[2]{'h', '\xE9'};
    Owned wide(Variable::widen_to_wstring(text, 2, true));  // releases `text`
    EXPECT_EQ(wide->get_type(), Variable::WCHARS);
    EXPECT_EQ(wide->get_length(), 2u);
    EXPECT_EQ(wide->get_wstring(), L"h\u00E9");
    // The result does carry a terminating zero, one unit past the counted length of 2.
    EXPECT_EQ(wide->get_wchar_buffer()[2], L'\0');
    const char kept[] = "ab";
    // A local array must not be freed, so ownership stays here with false.
    EXPECT_EQ(Owned(Variable::widen_to_wstring(kept, 2, false))->get_wstring(), L"ab");
}
