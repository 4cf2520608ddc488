// Text and date conversions of TypeConversions and the locale tables of
// DBList, checked against vectors made with Python's codecs and datetime.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CoreException.h"
#include "DBList.h"
#include "TypeConversions.h"

using namespace zorvo;

namespace {

const std::wstring kLocaleNotSupported = L"<SUPPORT ERROR> Feature is not supported; Details: Locale not supported";

std::string dataPath(const char* name) { return std::string(ZORVO_TEST_DATA_DIR) + "/charset/" + name; }

// One decoded unit per byte value; -1 where the reference has no character.
using ByteTable = std::vector<long>;

struct CodePageVectors {
    std::map<int, ByteTable> wide;
    std::map<int, ByteTable> utf16;
};

const CodePageVectors& codePageVectors() {
    static const CodePageVectors vectors = [] {
        CodePageVectors v;
        std::ifstream in(dataPath("codepages.txt"));
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            std::string kind, unit;
            int locale = 0;
            fields >> kind >> locale;
            ByteTable table;
            while (fields >> unit) table.push_back(unit == "-" ? -1 : std::stol(unit, nullptr, 16));
            (kind == "wide" ? v.wide : v.utf16)[locale] = table;
        }
        return v;
    }();
    return vectors;
}

std::string allBytes() {
    std::string bytes(256, '\0');
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
    return bytes;
}

template <typename Unit>
std::basic_string<Unit> takeText(const Unit* text, size_t len) {
    std::unique_ptr<const Unit[]> owned(text);
    EXPECT_EQ(text[len], Unit{0});
    return std::basic_string<Unit>(text, len);
}

template <typename Unit>
CoreException conversionError(const std::string& bytes, TAVOLocale locale) {
    const Unit* out = reinterpret_cast<const Unit*>(1);
    try {
        TypeConversions::toString(bytes.data(), bytes.size(), locale, &out);
    } catch (const CoreException& e) {
        EXPECT_EQ(out, nullptr);
        return e;
    }
    delete[] out;
    ADD_FAILURE() << "no error for locale " << locale;
    return CoreException();
}

}  // namespace

TEST(LocaleTables, FortyFourEntriesEachAndNoneForUtf8) {
    EXPECT_EQ(DBList::toUnixLocale().size(), 44u);
    EXPECT_EQ(DBList::toICONVLocale().size(), 44u);
    EXPECT_THROW(DBList::toUnixLocale().at(UTF_8), std::out_of_range);
    EXPECT_THROW(DBList::toICONVLocale().at(UTF_8), std::out_of_range);
    struct Row {
        TAVOLocale locale;
        const char* unixName;
        const char* iconvName;
    };
    const Row rows[] = {{Unicode, "UNICODE", "UNICODE"},       {ASCII, "en_US", "ASCII"},
                        {iso8859_2, "pl_PL.ISO8859-2", "ISO8859-2"}, {iso8859_12, "unknown", "ISO8859-12"},
                        {LatinT, "th_TH", "unknown"},           {Latin10, "unknown", "LATIN-10"},
                        {CP1255, "yi_US", "CP1255"},            {CP1258, "unknown", "CP1258"}};
    for (const Row& row : rows) {
        EXPECT_EQ(DBList::toUnixLocale().at(row.locale), row.unixName) << row.locale;
        EXPECT_EQ(DBList::toICONVLocale().at(row.locale), row.iconvName) << row.locale;
    }
}

// Every character set of the table: either it decodes every byte as Python's
// codec of its locale does (U+FFFD where the codec has no character), or its
// locale cannot be opened and non-ASCII text fails with 1029.
TEST(CodePageToWide, EveryCharacterSetMatchesReferenceOrIsUnsupported) {
    const auto& vectors = codePageVectors().wide;
    ASSERT_EQ(vectors.size(), 25u);
    const std::string bytes = allBytes();
    for (int locale = Unicode; locale <= CP1258; ++locale) {
        const auto tavoLocale = static_cast<TAVOLocale>(locale);
        auto it = vectors.find(locale);
        if (locale == Unicode) {
            const wchar_t* out = nullptr;
            ASSERT_EQ(TypeConversions::toString(bytes.data(), 256, tavoLocale, &out), 256u);
            std::wstring text = takeText(out, 256);
            for (int b = 0; b < 256; ++b) EXPECT_EQ(text[b], static_cast<wchar_t>(b));
        } else if (it != vectors.end()) {
            const wchar_t* out = nullptr;
            ASSERT_EQ(TypeConversions::toString(bytes.data(), 256, tavoLocale, &out), 256u);
            std::wstring text = takeText(out, 256);
            for (int b = 0; b < 256; ++b) {
                const long expected = it->second[b] < 0 ? 0xFFFD : it->second[b];
                EXPECT_EQ(static_cast<long>(text[b]), expected) << "locale " << locale << " byte " << b;
            }
        } else {
            CoreException e = conversionError<wchar_t>(std::string("x\xE9", 2), tavoLocale);
            EXPECT_EQ(e.code(), ERROR_UNSUPPORTED) << locale;
            EXPECT_EQ(e.wwhat(), kLocaleNotSupported);
        }
    }
}

// The same into UTF-16: every byte reads as the same character as in wide
// text (U+FFFD where the code page has none), whichever output is asked for.
// Where the platform has no locale for the character set, the bytes read as
// the iconv code set's characters (again U+FFFD where it has none); where
// neither opens, 1029.
TEST(CodePageToUtf16, EveryCharacterSetReadsAsInWideTextOrAsItsCodeSet) {
    const auto& wide = codePageVectors().wide;
    const auto& utf16 = codePageVectors().utf16;
    ASSERT_EQ(utf16.size(), 41u);
    const std::string bytes = allBytes();
    for (int locale = Unicode + 1; locale <= CP1258; ++locale) {
        const auto tavoLocale = static_cast<TAVOLocale>(locale);
        const ByteTable* table = wide.count(locale) ? &wide.at(locale) : utf16.count(locale) ? &utf16.at(locale) : nullptr;
        if (table == nullptr) {
            CoreException e = conversionError<char16_t>(std::string("x\xE9", 2), tavoLocale);
            EXPECT_EQ(e.code(), ERROR_UNSUPPORTED) << locale;
            EXPECT_EQ(e.wwhat(), kLocaleNotSupported);
            continue;
        }
        std::u16string expected;
        for (int b = 0; b < 256; ++b) expected += static_cast<char16_t>((*table)[b] < 0 ? 0xFFFD : (*table)[b]);
        const char16_t* out = nullptr;
        ASSERT_EQ(TypeConversions::toString(bytes.data(), 256, tavoLocale, &out), 256u);
        EXPECT_EQ(takeText(out, 256), expected) << "locale " << locale;
    }
}

// Code pages whose converters join a letter and a following combining mark
// (CP1258, CP1255), or hold a letter back waiting for one, still give exactly
// one unit per byte, the last byte included.
TEST(CodePageConversions, CombiningCodePagesGiveOneUnitPerByte) {
    const char16_t* utf16 = nullptr;
    ASSERT_EQ(TypeConversions::toString("A\xEC", 2, CP1258, &utf16), 2u);
    EXPECT_EQ(takeText(utf16, 2), u"A\u0301");
    ASSERT_EQ(TypeConversions::toString("\xE0\xC8", 2, CP1255, &utf16), 2u);
    EXPECT_EQ(takeText(utf16, 2), u"\u05D0\u05B8");
    const wchar_t* wide = nullptr;
    ASSERT_EQ(TypeConversions::toString("\xF9\xEC\xE5\xED", 4, CP1255, &wide), 4u);
    EXPECT_EQ(takeText(wide, 4), L"\u05E9\u05DC\u05D5\u05DD");
}

TEST(CodePageConversions, SevenBitTextSucceedsInEveryLocale) {
    const std::string text = "Hello, world ~\x7F";
    for (int locale = Unicode; locale <= CP1258; ++locale) {
        const wchar_t* wide = nullptr;
        const char16_t* utf16 = nullptr;
        ASSERT_EQ(TypeConversions::toString(text.data(), text.size(), static_cast<TAVOLocale>(locale), &wide), text.size());
        ASSERT_EQ(TypeConversions::toString(text.data(), text.size(), static_cast<TAVOLocale>(locale), &utf16), text.size());
        EXPECT_EQ(takeText(wide, text.size()), L"Hello, world ~\x7F");
        EXPECT_EQ(takeText(utf16, text.size()), u"Hello, world ~\x7F");
    }
}

TEST(CodePageConversions, CharacterSetOutsideTheTableIsUnsupported) {
    for (int locale : {UTF_8 + 0, 45, -1, 1000}) {
        EXPECT_EQ(conversionError<wchar_t>("\xE9", static_cast<TAVOLocale>(locale)).code(), ERROR_UNSUPPORTED);
        EXPECT_EQ(conversionError<char16_t>("\xE9", static_cast<TAVOLocale>(locale)).code(), ERROR_UNSUPPORTED);
    }
}

TEST(CodePageConversions, NullAndEmptyInput) {
    const wchar_t* wide = reinterpret_cast<const wchar_t*>(1);
    EXPECT_EQ(TypeConversions::toString(nullptr, 5, Latin2, &wide), 0u);
    EXPECT_EQ(wide, nullptr);
    const char16_t* utf16 = nullptr;
    EXPECT_EQ(TypeConversions::toString("", 0, Latin2, &utf16), 0u);
    ASSERT_NE(utf16, nullptr);
    EXPECT_EQ(utf16[0], u'\0');
    delete[] utf16;
}

// The buffer forms refuse a target smaller than the source and leave it as
// it was; they write no terminating unit.
TEST(CodePageConversions, BufferFormsCheckTheTargetSize) {
    const char bytes[] = "\xB1\xE6z";  // Latin-2: a-ogonek, c-acute, z
    wchar_t wide[4] = {L'#', L'#', L'#', L'#'};
    EXPECT_FALSE(TypeConversions::translateToWstring(bytes, 3, Latin2, wide, 2));
    EXPECT_EQ(wide[0], L'#');
    EXPECT_TRUE(TypeConversions::translateToWstring(bytes, 3, Latin2, wide, 3));
    EXPECT_EQ(std::wstring(wide, 4), L"\u0105\u0107z#");

    char16_t utf16[4] = {u'#', u'#', u'#', u'#'};
    EXPECT_FALSE(TypeConversions::translateToUstring(bytes, 3, Latin2, utf16, 2));
    EXPECT_EQ(utf16[0], u'#');
    EXPECT_TRUE(TypeConversions::translateToUstring(bytes, 3, Latin2, utf16, 3));
    EXPECT_EQ(std::u16string(utf16, 4), u"\u0105\u0107z#");
}

TEST(CodePageConversions, WideningAddsATerminatorWhenItFits) {
    wchar_t wide[4] = {L'#', L'#', L'#', L'#'};
    EXPECT_EQ(TypeConversions::widenToWstring("\xFF" "ab", 3, wide, 3), 0);
    EXPECT_EQ(wide[0], L'#');
    EXPECT_EQ(TypeConversions::widenToWstring("\xFF" "ab", 3, wide, 4), 3);
    EXPECT_EQ(std::wstring(wide, 4), std::wstring(L"\u00FF" L"ab\0", 4));
    char16_t utf16[2] = {u'#', u'#'};
    EXPECT_EQ(TypeConversions::widenToUstring("\x80", 1, utf16, 2), 1);
    EXPECT_EQ(std::u16string(utf16, 2), std::u16string(u"\u0080\0", 2));
}

// Threads that meet a code page first at the same moment all see one table.
TEST(CodePageConversions, ThreadsDecodeAlike) {
    const std::string bytes = allBytes();
    std::vector<std::wstring> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&bytes, &result] {
            for (int round = 0; round < 50; ++round) {
                const wchar_t* out = nullptr;
                TypeConversions::toString(bytes.data(), bytes.size(), CP1251, &out);
                result.assign(out, bytes.size());
                delete[] out;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, results[0]);
    EXPECT_EQ(results[0][0xC0], L'\u0410');
}

namespace {

// Takes the text a formatter returned through `*text`. The pointer is read
// here, after the call that fills it, whatever order the arguments run in.
std::string take(const char* const* out, size_t len) {
    const char* text = *out;
    std::unique_ptr<const char[]> owned(text);
    EXPECT_EQ(text[len], '\0');
    return std::string(text, len);
}

}  // namespace

TEST(DateText, MatchesPythonDatetime) {
    std::ifstream in(dataPath("dates.txt"));
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        const char* out = nullptr;
        std::string expected, text;
        if (kind == "day") {
            int64_t day = 0;
            fields >> day;
            std::getline(fields >> std::ws, expected);
            text = take(&out, TypeConversions::toStringDateFromHorolog(day, &out));
        } else if (kind == "time") {
            int64_t seconds = 0, micros = 0;
            fields >> seconds >> micros;
            std::getline(fields >> std::ws, expected);
            text = take(&out, TypeConversions::toStringTimeFromHorolog(seconds, micros, &out));
        } else {
            int64_t stamp = 0;
            fields >> stamp;
            std::getline(fields >> std::ws, expected);
            text = take(&out, TypeConversions::toStringTimestampFromHorolog(stamp, &out));
        }
        EXPECT_EQ(text, expected) << line;
        ++checked;
    }
    EXPECT_GT(checked, 400);
}

// Beyond what Python's datetime can hold: more year digits, years before 1,
// and the extremes of the 64-bit inputs, which must format without fault.
TEST(DateText, BeyondTheCalendarOfPython) {
    struct Case {
        int64_t day;
        const char* text;
    };
    const Case cases[] = {{2980014, "10000-01-01"}, {-672046, "0000-12-31"}, {-672045 - 366, "0000-01-01"},
                          {-672045 - 367, "-001-12-31"}};
    for (const Case& c : cases) {
        const char* out = nullptr;
        EXPECT_EQ(take(&out, TypeConversions::toStringDateFromHorolog(c.day, &out)), c.text);
    }
    for (int64_t extreme : {INT64_MIN, INT64_MAX, INT64_MIN + 1}) {
        const char* out = nullptr;
        std::string date = take(&out, TypeConversions::toStringDateFromHorolog(extreme, &out));
        EXPECT_GT(date.size(), 20u) << date;
        std::string time = take(&out, TypeConversions::toStringTimeFromHorolog(extreme, extreme, &out));
        EXPECT_FALSE(time.empty());
        std::string stamp = take(&out, TypeConversions::toStringTimestampFromHorolog(extreme, &out));
        EXPECT_FALSE(stamp.empty());
    }
    const char* out = nullptr;
    EXPECT_EQ(take(&out, TypeConversions::toStringDateFromHorolog(INT64_MAX, &out)).substr(0, 1), "2");
}
