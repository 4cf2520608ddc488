// The item getters and the two decoders into Variable: one table of item x
// getter or MetaType x the two options -> value or error, and a round trip
// from the writers through the natural decoding over random values.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CoreException.h"
#include "CoreOption.h"
#include "DBList.h"
#include "HexText.h"
#include "zorvocore/Variable.h"

using namespace zorvo;
using zorvo_test::fromHex;
using zorvo_test::toHex;

namespace {

template <typename Unit>
std::string units(const Unit* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = static_cast<uint32_t>(p[i]);
        if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            s += buf;
        }
    }
    return s;
}

const char* typeName(Variable::Type t) {
    // Indexed by the enum value, so the names must stand in the order of Variable::Type from NONE
    // to METATYPE. A type added in the middle needs its name at the same place, or the later ones
    // are mislabelled.
    static const char* names[] = {"NONE",        "BOOL",     "INT64",         "INTEGER_CCHARS",
                                  "DOUBLE",      "DECIMAL",  "DECIMAL_CCHARS", "BYTES",
                                  "CCHARS",      "CCHARS_OREF", "WCHARS",     "WCHARS_OREF",
                                  "UCHARS",      "UCHARS_OREF", "EXT_OBJECT", "CORE_OBJECT",
                                  "ARRAY",       "TAVOLIST", "TAVOREFERENCE", "DATE",
                                  "TIME",        "DATETIME", "RAWBYTES",      "METATYPE"};
    return t >= 0 && t <= Variable::METATYPE ? names[t] : "?";
}

// A value as text; "&" after the kind marks a buffer borrowed from `list`.
std::string describe(const Variable* v, const std::vector<byte>& list) {
    if (v == nullptr) return "null";
    std::string s = typeName(v->get_type());
    const auto* p = static_cast<const byte*>(v->get_pointer());
    // Picks the types whose pointer leads to characters or bytes. The two ranges rely on the enum
    // order: the first takes in the decimal text, bytes and string types, the second DATE, TIME,
    // DATETIME and RAWBYTES.
    const bool buffered = v->get_type() == Variable::INTEGER_CCHARS ||
                          (v->get_type() >= Variable::DECIMAL_CCHARS && v->get_type() <= Variable::UCHARS_OREF) ||
                          (v->get_type() >= Variable::DATE && v->get_type() <= Variable::RAWBYTES);
    // An empty value gets no mark, since there is nothing to borrow. For the others, a buffer that
    // the value does not own must start inside the list, or it would point to memory that nobody
    // here keeps alive.
    if (buffered && !v->m_bOwnsBuffer && v->get_length() > 0) {
        EXPECT_TRUE(p >= list.data() && p < list.data() + list.size()) << "borrows outside the list";
        s += "&";
    }
    char num[64];
    switch (v->get_type()) {
    case Variable::NONE:
        return s;
    case Variable::BOOL:
        return s + ":" + (v->get_int64() ? "true" : "false");
    case Variable::INT64:
        std::snprintf(num, sizeof num, "%" PRId64, v->get_int64());
        return s + ":" + num;
    case Variable::DOUBLE:
        // 17 significant digits are enough to tell any two doubles apart, which is why 0.1 appears
        // as 0.10000000000000001 in the table.
        std::snprintf(num, sizeof num, "%.17g", v->get_double());
        return s + ":" + num;
    case Variable::DECIMAL:
        // Mantissa and power of ten, unreduced: 125E-2 stands for 1.25.
        std::snprintf(num, sizeof num, "%" PRId64 "E%d", v->get_int64(), v->get_scale());
        return s + ":" + num;
    case Variable::DECIMAL_CCHARS:
        return s + ":" + v->get_string() + "E" + std::to_string(v->get_scale());
    case Variable::BYTES:
        return s + ":" + toHex(v->get_bytes(), v->get_length());
    case Variable::RAWBYTES:
        // The number in parentheses is the locale kept with the bytes, as in RAWBYTES(0):616263.
        return s + "(" + std::to_string(v->get_locale()) + "):" + toHex(v->get_bytes(), v->get_length());
    case Variable::WCHARS:
    case Variable::WCHARS_OREF:
        return s + ":" + units(v->get_wchar_buffer(), v->get_length());
    case Variable::UCHARS:
    case Variable::UCHARS_OREF:
        return s + ":" + units(v->get_char16_buffer(), v->get_length());
    default:
        // The remaining text types, among them CCHARS, INTEGER_CCHARS and the date and time types,
        // are read as narrow strings.
        return s + ":" + v->get_string();
    }
}

// The text of a getter that hands out a new[] wide or UTF-16 copy, which
// must end in a 0 unit.
template <typename Unit>
std::string newUnits(ListItem* it, TAVOLocale locale) {
    const Unit* text = nullptr;
    size_t n = 0;
    DBList::get(&text, n, it, locale);
    // The count n leaves out the closing 0 unit, so text[n] is still inside the array.
    EXPECT_EQ(text[n], 0);
    std::string out = units(text, n);
    // The array belongs to the caller and came from new[], so it is freed here, after its text has
    // been copied into out.
    delete[] text;
    return out;
}

// Getter results as text, by the getter's name.
std::string runGetter(const std::string& getter, ListItem* it, TAVOLocale locale,
                      const std::vector<byte>& list) {
    char num[64];
    if (getter == "int") {
        int64_t v = 0;
        std::string bigint;
        DBList::get(v, bigint, it);
        // The getter fills either the integer or the text, and a text that is not empty means that
        // the integer was not used. For 04061400, a zero with scale 20, the text is "0", hence
        // "big:0".
        if (!bigint.empty()) return "big:" + bigint;
        std::snprintf(num, sizeof num, "%" PRId64, v);
        return num;
    }
    if (getter == "size") {
        // The result is unsigned, so -2 comes out as 2^64 - 2, which is 18446744073709551614.
        size_t v = 0;
        DBList::get(v, it);
        return std::to_string(v);
    }
    if (getter == "double") {
        // The start value differs from the 0 expected of a null item, so a getter that leaves its
        // output untouched is caught. The -1, true and "junk" in other branches serve the same
        // end.
        double d = -1;
        DBList::get(d, it);
        std::snprintf(num, sizeof num, "%.17g", d);
        return num;
    }
    if (getter == "decimal") {
        int64_t m = -1;
        int e = -1;
        // Filled instead of mantissa and exponent when the value is no finite number.
        std::string notFinite;
        DBList::get(m, e, notFinite, it);
        if (!notFinite.empty()) return "nf:" + notFinite;
        std::snprintf(num, sizeof num, "%" PRId64 "E%d", m, e);
        return num;
    }
    if (getter == "bool") {
        bool b = true;
        DBList::get(b, it);
        return b ? "true" : "false";
    }
    if (getter == "cstr") {
        const char* s = nullptr;
        size_t n = 0;
        // Tells who frees the text. Owned text is a new[] array that ends in a 0 and is deleted
        // below; borrowed text lies in the list, is marked with "&" and must not be freed.
        bool owned = false;
        DBList::get(&s, n, it, locale, &owned);
        std::string out = (owned ? "" : "&") + std::string(s, n);
        if (owned) {
            EXPECT_EQ(s[n], 0);
            delete[] s;
        }
        return out;
    }
    if (getter == "string") {
        std::string s = "junk";
        DBList::get(s, it, locale);
        return s;
    }
    if (getter == "bytes") {
        const byte* p = nullptr;
        size_t n = 0;
        // uni reports that the item held Unicode text. Its payload then comes as raw bytes, two
        // per unit, and is marked "U:", so 04020001 gives "U:0001".
        bool uni = false, owned = false;
        DBList::get(&p, n, it, uni, &owned);
        std::string out = (owned ? "" : "&") + std::string(uni ? "U:" : "") + toHex(p, n);
        if (owned) delete[] p;
        return out;
    }
    if (getter == "wptr") return newUnits<wchar_t>(it, locale);
    if (getter == "uptr") return newUnits<char16_t>(it, locale);
    if (getter == "wstring") {
        WOREF w{L"junk"};
        DBList::get(w, it, locale);
        return units(w.val.data(), w.val.size());
    }
    if (getter == "u16string") {
        UOREF u{u"junk"};
        DBList::get(u, it, locale);
        return units(u.val.data(), u.val.size());
    }
    // Both names take the natural decoding, and the flag asks for bytes in place of text.
    // 0501616263 then gives BYTES:616263 and not CCHARS:abc.
    const bool bytes = getter == "natural-bytes";
    if (getter == "natural" || bytes) {
        Variable* v = DBList::get(it, locale, bytes);
        std::string out = describe(v, list);
        // The returned Variable belongs to the caller. It is described first, while both it and
        // the list it may borrow from exist.
        delete v;
        return out;
    }
    // Maps the names in the table to MetaType values. The last two entries are cast from plain
    // numbers, to see how the decoder treats 21 and -1.
    static const std::pair<const char*, MetaType> metas[] = {
        {"NONE", MetaType::NONE},
        {"NULLABLE_BOOL", MetaType::NULLABLE_BOOL},         {"NON_NULL_BOOL", MetaType::NON_NULL_BOOL},
        {"NULLABLE_BYTES", MetaType::NULLABLE_BYTES},       {"NON_NULL_BYTES", MetaType::NON_NULL_BYTES},
        {"NULLABLE_INTEGER", MetaType::NULLABLE_INTEGER},   {"NON_NULL_INTEGER", MetaType::NON_NULL_INTEGER},
        {"NULLABLE_DOUBLE", MetaType::NULLABLE_DOUBLE},     {"NON_NULL_DOUBLE", MetaType::NON_NULL_DOUBLE},
        {"NULLABLE_DECIMAL", MetaType::NULLABLE_DECIMAL},   {"NON_NULL_DECIMAL", MetaType::NON_NULL_DECIMAL},
        {"NULLABLE_STRING", MetaType::NULLABLE_STRING},     {"NON_NULL_STRING", MetaType::NON_NULL_STRING},
        {"NULLABLE_VARIANT", MetaType::NULLABLE_VARIANT},   {"NON_NULL_VARIANT", MetaType::NON_NULL_VARIANT},
        {"TUPLE", MetaType::TUPLE},                         {"DATETIME", MetaType::DATETIME},
        {"DATE", MetaType::DATE},                           {"TIME", MetaType::TIME},
        {"META21", static_cast<MetaType>(21)},              {"META-1", static_cast<MetaType>(-1)},
    };
    for (const auto& [name, meta] : metas) {
        if (getter == name) {
            Variable* v = DBList::get(meta, it, locale, false);
            std::string out = describe(v, list);
            delete v;
            return out;
        }
    }
    // A misspelt getter in the table ends here and fails the test under its own name.
    ADD_FAILURE() << "unknown getter " << getter;
    return "";
}

// The first item byte is the length, counting itself, and the second is the type. 0305FE is thus
// three bytes of type 5 with payload FE, which reads as -2. In 0406FE7D the payload is a scale of
// -2 and a mantissa of 125, so 1.25.
struct ReadCase {
    const char* item;    // one item, hex
    const char* getter;  // a getter, "natural", or a MetaType name
    const char* opts;    // "--" neither option, "B-" borrowing, "-U" UTF-16 out, "BU" both, "**" all four
    // The text from runGetter, or "!" and the error code when the getter throws, so "!1033"
    // expects code 1033.
    const char* expected;
    // Rows that leave this out are read with the Unicode locale.
    TAVOLocale locale = Unicode;
};

// Trailing or leading bytes that carry no information may be left out of an item. 0204 is 0 and
// 0205 is -1 without any payload, and 0408803F is the float 1.0 (00 00 80 3F) without its two low
// bytes. Types 19 and 1A hold text like 01 and 02 but decode to the OREF types. The rows do not
// depend on each other, so their order is free.
const ReadCase kReadCases[] = {
    // The null item.
    {"0201", "natural", "**", "NONE"},
    {"0201", "NULLABLE_BOOL", "**", "NONE"},
    {"0201", "NULLABLE_BYTES", "**", "NONE"},
    {"0201", "NULLABLE_INTEGER", "**", "NONE"},
    {"0201", "NULLABLE_DOUBLE", "**", "NONE"},
    {"0201", "NULLABLE_DECIMAL", "**", "NONE"},
    {"0201", "NULLABLE_STRING", "**", "NONE"},
    {"0201", "NULLABLE_VARIANT", "**", "NONE"},
    {"0201", "DATE", "**", "NONE"},
    {"0201", "NON_NULL_BOOL", "**", "BOOL:false"},
    {"0201", "NON_NULL_INTEGER", "**", "INT64:0"},
    {"0201", "NON_NULL_DOUBLE", "**", "DOUBLE:0"},
    {"0201", "NON_NULL_DECIMAL", "**", "DECIMAL:0E0"},
    {"0201", "NON_NULL_STRING", "**", "CCHARS:"},
    {"0201", "NON_NULL_BYTES", "**", "BYTES:"},
    {"0201", "NON_NULL_VARIANT", "**", "RAWBYTES(0):"},
    {"0200", "NON_NULL_VARIANT", "**", "NONE"},
    {"0201", "int", "**", "0"},
    {"0201", "double", "**", "0"},
    {"0201", "decimal", "**", "0E0"},
    {"0201", "bool", "**", "false"},
    {"0201", "cstr", "**", ""},
    {"0201", "bytes", "--", ""},
    {"0201", "bytes", "B-", "&"},
    {"0201", "wptr", "**", ""},
    {"0201", "wstring", "**", ""},
    {"0201", "natural-bytes", "**", "BYTES:"},
    // The undefined item is nothing, whatever is asked.
    {"01", "natural", "**", "NONE"},
    {"01", "NON_NULL_BOOL", "**", "NONE"},
    {"01", "NON_NULL_STRING", "**", "NONE"},
    {"01", "NON_NULL_VARIANT", "**", "NONE"},
    {"01", "NONE", "**", "NONE"},
    // Integers.
    {"03057F", "natural", "**", "INT64:-129"},
    {"0305FE", "natural", "**", "INT64:-2"},
    {"0205", "natural", "**", "INT64:-1"},
    {"0204", "natural", "**", "INT64:0"},
    {"0A050000000000000080", "natural", "**", "INT64:-9223372036854775808"},
    {"0A04FFFFFFFFFFFFFF7F", "double", "**", "9.2233720368547758e+18"},
    {"0305FE", "NULLABLE_STRING", "--", "WCHARS:-2"},
    {"0305FE", "NULLABLE_STRING", "-U", "UCHARS:-2"},
    {"0305FE", "NULLABLE_BYTES", "B-", "BYTES:2D32"},
    {"0305FE", "cstr", "B-", "-2"},
    {"0305FE", "wstring", "**", "-2"},
    {"0305FE", "bool", "**", "true"},
    {"0204", "bool", "**", "false"},
    {"0305FE", "size", "**", "18446744073709551614"},
    // A number beyond 64 bits has no size, as it has no 64-bit integer.
    {"16013939393939393939393939393939393939393939", "size", "**", "!1019"},
    {"0B063FFFFFFFFFFFFFFF7F", "size", "**", "!1019"},
    {"04061400", "size", "**", "0"},
    {"04061400", "int", "**", "big:0"},
    {"0305FE", "NON_NULL_DECIMAL", "**", "DECIMAL:-2E0"},
    {"0B04000000000000000000", "natural", "**", "!1033"},
    // Decimals.
    {"0406FE7D", "natural", "**", "DECIMAL:125E-2"},
    {"0406FE7D", "wstring", "**", "1.25"},
    {"0406FE05", "wstring", "**", ".05"},
    {"0407FEFB", "wstring", "**", "-.05"},
    {"04060005", "wstring", "**", "5."},
    {"0406027D", "wstring", "**", "12500"},
    {"0406FE7D", "double", "**", "1.25"},
    {"0406FE7D", "u16string", "**", "1.25"},
    {"0406FE7D", "cstr", "**", "1.25"},
    {"0406FE7D", "int", "**", "1"},
    {"0406FF19", "NULLABLE_INTEGER", "**", "INT64:3"},
    {"0406027D", "NULLABLE_INTEGER", "**", "INT64:12500"},
    {"040614FF", "NULLABLE_INTEGER", "**", "INTEGER_CCHARS:25500000000000000000000"},
    {"0406FE7D", "NULLABLE_DOUBLE", "**", "DOUBLE:1.25"},
    {"0306FE", "bool", "**", "false"},
    {"0206", "natural", "**", "!1033"},
    // Doubles, full and shortened.
    {"0408803F", "natural", "**", "DOUBLE:1"},
    {"030940", "natural", "**", "DOUBLE:2"},
    {"0208", "natural", "**", "DOUBLE:0"},
    {"0209", "natural", "**", "DOUBLE:0"},
    {"0A099A9999999999B93F", "natural", "**", "DOUBLE:0.10000000000000001"},
    {"0A099A9999999999B93F", "cstr", "**", ".10000000000000000556"},
    // Wide text of a double is the full number text, as in UTF-16.
    {"0408C03F", "wstring", "**", "1.5"},
    {"0A08BBBDD7D9DF7CDB3D", "wstring", "**", ".00000000010000000000000000364"},
    {"0A08BBBDD7D9DF7CDB3D", "u16string", "**", ".00000000010000000000000000364"},
    {"0408C03F", "NULLABLE_DECIMAL", "**", "DECIMAL:15E-1"},
    {"0408C07F", "NULLABLE_INTEGER", "**", "!1023"},
    {"0408807F", "int", "**", "!1024"},
    {"0408C07F", "bool", "**", "true"},
    {"0408807F", "NULLABLE_DECIMAL", "**", "DECIMAL_CCHARS:INFE0"},
    {"0B0800000000000000F03F", "natural", "**", "!1033"},
    // 8-bit text.
    {"0501616263", "natural", "--", "CCHARS:abc"},
    {"0501616263", "natural", "B-", "CCHARS&:abc"},
    {"0519616263", "natural", "B-", "CCHARS_OREF&:abc"},
    {"05016162E9", "natural", "--", "WCHARS:ab\\u00E9"},
    {"05016162E9", "natural", "BU", "UCHARS:ab\\u00E9"},
    {"05196162E9", "natural", "-U", "UCHARS_OREF:ab\\u00E9"},
    {"05016162A3", "natural", "--", "WCHARS:ab\\u0141", iso8859_2},
    {"05016162A3", "uptr", "**", "ab\\u0141", iso8859_2},
    {"05016162A3", "u16string", "**", "ab\\u0141", iso8859_2},
    {"05016162A3", "wstring", "**", "ab\\u0141", iso8859_2},
    {"05016162A3", "natural", "--", "!1029", UTF_8},
    // The same server bytes read as the same characters whether wide or
    // UTF-16 text is asked for: U+FFFD for a byte the code page lacks.
    {"040161E9", "natural", "--", "WCHARS:a\\u00E9", ASCII},
    {"040161E9", "natural", "-U", "UCHARS:a\\u00E9", ASCII},
    {"040161AE", "natural", "--", "WCHARS:a\\uFFFD", iso8859_7},
    {"040161AE", "natural", "-U", "UCHARS:a\\uFFFD", iso8859_7},
    {"040161AE", "u16string", "**", "a\\uFFFD", iso8859_7},
    {"040161AE", "NULLABLE_STRING", "-U", "UCHARS:a\\uFFFD", iso8859_7},
    {"0401A180", "natural", "--", "WCHARS:\\u0E01\\uFFFD", LatinT},
    {"0401A180", "natural", "-U", "UCHARS:\\u0E01\\uFFFD", LatinT},
    {"040161E9", "natural", "**", "!1029", iso8859_12},
    // Where the platform has no locale for the code page, UTF-16 text still
    // reads through the code set, again with U+FFFD for an undefined byte.
    {"04018081", "uptr", "**", "\\u20AC\\uFFFD", CP1252},
    {"04018081", "wptr", "**", "!1029", CP1252},
    {"0519616263", "NULLABLE_STRING", "B-", "CCHARS&:abc"},
    {"0519616263", "NULLABLE_STRING", "--", "CCHARS:abc"},
    {"0501616263", "NULLABLE_BYTES", "B-", "BYTES&:616263"},
    {"0501616263", "NULLABLE_BYTES", "--", "BYTES:616263"},
    {"0501616263", "NULLABLE_VARIANT", "B-", "RAWBYTES&(0):616263"},
    {"0501616263", "NON_NULL_VARIANT", "--", "RAWBYTES(0):616263"},
    {"0519616263", "NULLABLE_VARIANT", "B-", "CCHARS_OREF&:abc"},
    {"0501616263", "natural-bytes", "B-", "BYTES:616263"},
    {"0501616263", "cstr", "B-", "&abc"},
    {"0501616263", "cstr", "--", "abc"},
    {"0501616263", "string", "B-", "abc"},
    {"0501616263", "wptr", "**", "abc"},
    {"0501616263", "bytes", "B-", "&616263"},
    {"04013132", "int", "**", "12"},
    {"0601312E3935", "int", "**", "1"},
    {"0601312E3935", "decimal", "**", "195E-2"},
    {"0601312E3935", "NULLABLE_DECIMAL", "**", "DECIMAL:195E-2"},
    {"0501494E46", "NULLABLE_DECIMAL", "**", "DECIMAL_CCHARS:INFE0"},
    {"0501312E35", "double", "**", "1.5"},
    {"0501616263", "bool", "**", "false"},
    {"03012D", "bool", "**", "false"},
    {"030130", "bool", "**", "false"},
    {"04013030", "bool", "**", "false"},
    {"0401302E", "bool", "**", "false"},
    {"030135", "bool", "**", "true"},
    {"16013932323333373230333638353437373538303830", "NULLABLE_INTEGER", "**",
     "INTEGER_CCHARS:92233720368547758080"},
    // Unicode text.
    {"04020001", "natural", "--", "WCHARS:\\u0100"},
    {"04020001", "natural", "-U", "UCHARS:\\u0100"},
    {"041A0001", "natural", "B-", "WCHARS_OREF:\\u0100"},
    {"041A0001", "natural", "BU", "UCHARS_OREF:\\u0100"},
    {"03021F", "natural", "--", "WCHARS:"},  // a lone byte is no unit
    {"06023DD800DE", "natural", "--", "WCHARS:\\uD83D\\uDE00"},
    {"0602410000D8", "natural", "--", "!1025"},
    {"0602410000D8", "natural", "-U", "!1025"},
    {"0602410000D8", "wptr", "**", "!1025"},
    {"0602410000D8", "wstring", "**", "A\\uD800"},
    {"04020001", "cstr", "**", "!1025"},
    {"04020001", "DATE", "**", "!1025"},
    {"04020001", "bytes", "B-", "&U:0001"},
    {"04020001", "bytes", "--", "U:0001"},
    {"04020001", "NULLABLE_BYTES", "--", "BYTES:0001"},
    {"04020001", "NULLABLE_STRING", "--", "WCHARS:\\u0100"},
    {"04020001", "NULLABLE_STRING", "BU", "UCHARS:\\u0100"},
    {"060231003200", "int", "**", "12"},
    {"060231003200", "double", "**", "12"},
    {"060231003200", "bool", "**", "true"},
    {"060231003200", "NULLABLE_VARIANT", "--", "WCHARS:12"},
    // Dates and times are 8-bit text of the payload's length.
    {"0C01323032342D30312D3031", "DATE", "B-", "DATE&:2024-01-01"},
    {"0C01323032342D30312D3031", "DATE", "--", "DATE:2024-01-01"},
    {"0A0131323A33343A3536", "TIME", "B-", "TIME&:12:34:56"},
    {"0A0131323A33343A3536", "DATETIME", "B-", "DATETIME&:12:34:56"},
    {"0A1931323A33343A3536", "TIME", "B-", "TIME:12:34:56"},
    {"0305FE", "DATE", "B-", "DATE:-2"},
    // Kinds without a decoding, and item types without a value.
    {"0305FE", "TUPLE", "**", "!1029"},
    {"0305FE", "META21", "**", "!1029"},
    {"0305FE", "META-1", "**", "!1029"},
    // Nothing to decode in an undefined or a null item, whatever is asked.
    {"01", "TUPLE", "**", "NONE"},
    {"01", "META21", "**", "NONE"},
    {"01", "META-1", "**", "NONE"},
    {"0201", "TUPLE", "**", "NONE"},
    {"0201", "META21", "**", "NONE"},
    {"0200", "TUPLE", "**", "NONE"},
    {"0201", "META-1", "**", "!1029"},
    {"030300", "natural", "**", "!1033"},
    {"030300", "bool", "**", "false"},
    {"030300", "int", "**", "!1033"},
    {"030300", "wstring", "**", "!1033"},
    {"030300", "bytes", "**", "!1019"},
    {"030A00", "NULLABLE_DOUBLE", "**", "!1033"},
    {"00010000", "natural", "**", "!1033"},  // type 0 in the 16-bit form is not null
    {"00010000", "bool", "**", "false"},
    {"0305FE", "natural-bytes", "**", "BYTES:FE"},
    {"0305FE", "NONE", "**", "NONE"},
};

}  // namespace

// The two options are static and would outlast a test. TearDown switches both off even after a
// fatal assertion, so that a later test in the same process does not inherit them.
class DBListReadTable : public ::testing::Test {
protected:
    void TearDown() override {
        CoreOption::set_BORROW_BUFFER_ELEMENTS(false);
        CoreOption::set_CHAR16_OUT(false);
    }
};

TEST_F(DBListReadTable, ItemByGetterAndOptions) {
    for (const auto& c : kReadCases) {
        const std::string opts = c.opts;
        // Bit 0 of combo is borrowing and bit 1 is UTF-16 output. A "**" row runs for all four
        // values, and another row for just one: "--" is 0, "B-" is 1, "-U" is 2 and "BU" is 3.
        for (int combo = 0; combo < 4; ++combo) {
            const bool borrow = combo & 1, char16 = combo & 2;
            if (opts != "**" && (borrow != (opts[0] == 'B') || char16 != (opts[1] == 'U'))) continue;
            // Set before the item is read, because the getters take these options from CoreOption
            // and not from their arguments.
            CoreOption::set_BORROW_BUFFER_ELEMENTS(borrow);
            CoreOption::set_CHAR16_OUT(char16);
            // Declared outside the try block, so that the bytes outlive the iterator and the
            // values that borrow from them.
            const auto list = fromHex(c.item);
            ListItem it(list.data(), list.size());
            std::string got;
            try {
                // The call returns the offset behind the item. With one item in the list this must
                // be its full size, which also catches a row whose length byte does not match its
                // hex.
                ASSERT_EQ(DBList::getListElement(&it), static_cast<int>(list.size())) << c.item;
                got = runGetter(c.getter, &it, c.locale, list);
            } catch (const CoreException& e) {
                // Errors become text as well, so one comparison covers a wrong value, a wrong
                // code, a missing error and an unexpected one.
                got = "!" + std::to_string(e.code());
            }
            EXPECT_EQ(got, c.expected) << c.item << " as " << c.getter << " options " << combo;
        }
    }
}

// The table compares codes alone, while this test looks at the text that tells apart failures with
// the same code. Two of the cases here both give 1025, one for bad surrogates and one for Unicode
// text that has no narrow form.
TEST_F(DBListReadTable, ErrorDetails) {
    const struct {
        const char* item;
        const char* getter;
        const wchar_t* details;
    } cases[] = {
        {"030300", "natural", L"type detected : 3"},
        {"0602410000D8", "natural", L"Bad surrogates"},
        {"04020001", "cstr", L"Could not convert unicode to ascii string"},
        {"030300", "bytes", L"item = ListType::ITEM_UNICODE. 22008"},
        {"16013939393939393939393939393939393939393939", "size", L"Integer beyond 64 bits: 99999999999999999999"},
    };
    for (const auto& c : cases) {
        const auto list = fromHex(c.item);
        ListItem it(list.data(), list.size());
        // Puts the iterator on the item, which the getters rely on.
        DBList::getListElement(&it);
        try {
            runGetter(c.getter, &it, Unicode, list);
            ADD_FAILURE() << c.item;
        } catch (const CoreException& e) {
            // Searches for the details and does not compare the whole message, since the general
            // text of the code comes before them.
            EXPECT_NE(e.wwhat().find(c.details), std::wstring::npos) << c.item;
        }
    }
}

// Writer -> natural decoding over random values gives the value back.
TEST(DBListReadRoundTrip, RandomValues) {
    // A fixed seed gives the same values on each run, so a failure can be repeated. Adding or
    // removing a draw changes all the values after it.
    std::mt19937_64 rng(1107);
    // Large enough without a check: fifty items of at most 299 characters take under 31000 bytes,
    // even at two bytes per character.
    std::vector<byte> buf(1 << 16);
    for (int round = 0; round < 200; ++round) {
        // Holds the written values in list order and owns them until the reading loop deletes each
        // one after its comparison.
        std::vector<Variable*> values;
        size_t off = 0;
        for (int i = 0; i < 50; ++i) {
            Variable* v = nullptr;
            // Drawn for each item, so compact and full doubles are mixed within one list.
            const bool compDouble = rng() & 1;
            switch (rng() % 6) {
            case 0:
                // Shifting by 0 to 63 bits spreads the values over all magnitudes, where plain
                // 64-bit draws would nearly all need the full width. A shift of 63 leaves 0 or -1.
                v = Variable::new_integer(static_cast<long long>(static_cast<int64_t>(rng()) >> (rng() % 64)));
                break;
            case 1: {
                double d;
                const uint64_t bits = rng();
                std::memcpy(&d, &bits, 8);
                // NaN is unequal to itself and would fail the comparison after a correct round
                // trip.
                if (std::isnan(d)) d = 0.5;
                // Half of the doubles keep their random bits. The others are eighths up to
                // 12499.875, which a float holds exactly, so they can also take a shortened form.
                v = Variable::new_double((rng() & 1) ? d : static_cast<double>(static_cast<float>(rng() % 100000) / 8.0f));
                break;
            }
            case 2: {
                long long m = static_cast<long long>(static_cast<int64_t>(rng()) >> (rng() % 64));
                // Keeps zero out, so that each decimal has a significant digit.
                if (m == 0) m = 7;
                // Gives scales from -128 to 127, the range of the single signed scale byte.
                v = Variable::new_decimal(m, static_cast<int>(rng() % 256) - 128);
                break;
            }
            case 3: {
                // Lengths from 0 to 299 bring in empty text as well as text whose item is too long
                // for a one-byte length.
                std::string s(rng() % 300, 'a');
                for (auto& ch : s) ch = static_cast<char>(0x20 + rng() % 95);
                v = Variable::new_string(s);
                break;
            }
            case 4: {
                // At least one character, so that empty text comes from the narrow case alone.
                std::wstring w(1 + rng() % 40, L'a');
                for (auto& ch : w) {
                    ch = static_cast<wchar_t>(1 + rng() % 0xFFFD);
                    // Random surrogates would mostly lack their partner, and natural decoding
                    // rejects those with an error. They are replaced by E9, which is beyond 7 bits
                    // but a valid character.
                    if (ch >= 0xD800 && ch <= 0xDFFF) ch = 0xE9;
                }
                v = Variable::new_string(w);
                break;
            }
            default:
                v = Variable::new_none();
                break;
            }
            // Appends at off and moves it forward, so the fifty items form one list without gaps.
            DBList::set(v, buf.data(), off, Unicode, compDouble);
            values.push_back(v);
        }
        // Bounded by the bytes written and not by the size of buf, so that hasNext turns false
        // after the last item.
        ListItem it(buf.data(), off);
        for (Variable* expected : values) {
            ASSERT_TRUE(it.hasNext());
            DBList::getListElement(&it);
            Variable* got = DBList::get(&it, Unicode, false);
            ASSERT_NE(got, nullptr);
            if (expected->is_empty_string()) {
                EXPECT_TRUE(got->is_none());  // empty text and null are one item on the wire
            } else if (expected->get_type() == Variable::WCHARS && got->get_type() == Variable::CCHARS) {
                EXPECT_EQ(widenBytes(got->get_string()), expected->get_wstring());  // all within 7 bits
            } else {
                EXPECT_TRUE(got->equals(expected)) << describe(got, buf) << " vs " << describe(expected, buf);
            }
            delete got;
            delete expected;
        }
        // Shows that the items were read to the last byte, with none split in two or left over.
        EXPECT_FALSE(it.hasNext());
    }
}
