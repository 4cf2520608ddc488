// The list item writers against the known-answer table in
// tests/data/listitems/writers.tsv (made by make_vectors.py there), and the
// writers' failure rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CoreException.h"
#include "DBList.h"
#include "ErrorOf.h"
#include "HexText.h"
#include "zorvocore/Variable.h"

using namespace zorvo;
using zorvo_test::errorOf;
using zorvo_test::fromHex;
using zorvo_test::toHex;

namespace {

// Reads one tab-separated table into rows of fields, dropping blank lines and lines that start
// with #. An empty field between two tabs is kept as an empty string, but a tab at the very end of
// a line adds no field, because getline finds nothing left to read. A table that cannot be opened
// gives no rows instead of an error.
std::vector<std::vector<std::string>> loadTable(const std::string& name) {
    std::ifstream in(std::string(ZORVO_TEST_DATA_DIR) + "/listitems/" + name);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string f;
        while (std::getline(ss, f, '\t')) fields.push_back(f);
        rows.push_back(fields);
    }
    return rows;
}

// Runs one writer row into a buffer and returns the hex of what it wrote, or
// "!code" when it threw. The offset must be untouched by a throwing writer.
std::string runWriter(const std::vector<std::string>& r, std::vector<byte>& buf) {
    const size_t start = 3;  // a non-zero start shows that offsets are honoured
    size_t off = start;
    // Column 0 names the writer, and the meaning of the middle columns depends on it. The last
    // column is the expected result, which the caller compares and this function does not read.
    const std::string& kind = r[0];
    try {
        if (kind == "undef") DBList::setUndefined(buf.data(), off);
        else if (kind == "null") DBList::setNull(buf.data(), off);
        else if (kind == "empty") DBList::setEmpty(buf.data(), off);
        else if (kind == "sqlempty") DBList::setSQLEmptyString(buf.data(), off);
        else if (kind == "int") {
            // The typed local picks the overload of DBList::set. Each numeric kind below does the
            // same, so changing a local's type would quietly test another writer.
            const int64_t v = std::stoll(r[1]);
            DBList::set(v, buf.data(), off);
        } else if (kind == "uint") {
            const size_t v = std::stoull(r[1]);
            DBList::set(v, buf.data(), off);
        } else if (kind == "bool") {
            const bool v = r[1] == "1";
            DBList::set(v, buf.data(), off);
        } else if (kind == "double") {
            // The table holds the bit pattern in hex, so a value such as a NaN or a negative zero
            // can be given exactly. For example, 3FF0000000000000 becomes 1.0.
            const uint64_t bits = std::stoull(r[1], nullptr, 16);
            double d;
            std::memcpy(&d, &bits, 8);
            DBList::set(d, buf.data(), off, r[2] == "1");
        } else if (kind == "float") {
            // stoul may return 64 bits, so the value is narrowed to the 32 bits of a float before
            // the copy; 3F800000 becomes 1.0f.
            const uint32_t bits = static_cast<uint32_t>(std::stoul(r[1], nullptr, 16));
            float f;
            std::memcpy(&f, &bits, 4);
            DBList::set(f, buf.data(), off, r[2] == "1");
        } else if (kind == "decstr") {
            // The marker keeps an empty text visible in the table. Column 2 is the decimal
            // exponent, as for the integer form below.
            const std::string text = r[1] == "<empty>" ? "" : r[1];
            DBList::set(text, std::stoi(r[2]), buf.data(), off);
        } else if (kind == "decint") {
            const int64_t m = std::stoll(r[1]);
            DBList::set(m, std::stoi(r[2]), buf.data(), off);
        } else if (kind == "text7") {
            std::string text;
            // The text is given as hex bytes, with - for none. Each byte passes through a cast to
            // char, so values above 7F reach the writer unchanged and can provoke its error.
            for (byte b : fromHex(r[1] == "-" ? "" : r[1])) text += static_cast<char>(b);
            // The flag in column 2 chooses between the object reference overload, run with the
            // Unicode locale, and the plain text overload, run with an 8-bit locale.
            if (r[2] == "1") {
                DBList::set(COREF{text}, buf.data(), off, Unicode);
            } else {
                DBList::set(text, buf.data(), off, false, iso8859_2);
            }
        } else if (kind == "wide" || kind == "utf16") {
            // These rows carry a numeric locale, the object reference flag and a comma-separated
            // list of hex units, again with - for an empty text.
            const auto locale = static_cast<TAVOLocale>(std::stoi(r[1]));
            const bool oref = r[2] == "1";
            std::vector<uint32_t> cps;
            if (r[3] != "-") {
                std::stringstream ss(r[3]);
                std::string c;
                while (std::getline(ss, c, ',')) cps.push_back(static_cast<uint32_t>(std::stoul(c, nullptr, 16)));
            }
            if (kind == "wide") {
                // Each listed value becomes one wchar_t. Where wchar_t has 32 bits, a character
                // above U+FFFF stays a single element and the writer has to split it.
                const std::wstring w(cps.begin(), cps.end());
                if (oref) DBList::set(WOREF{w}, buf.data(), off, locale);
                else DBList::set(w, buf.data(), off, false, locale);
            } else {
                // Each value is cut to 16 bits here, so a row must list a character above U+FFFF
                // as its two surrogates.
                const std::u16string u(cps.begin(), cps.end());
                // The plain form passes only a pointer, so the writer has to find the end by the
                // terminating zero. The object reference form hands over the whole string.
                if (oref) DBList::set(UOREF{u}, buf.data(), off, locale);
                else DBList::set(u.c_str(), buf.data(), off, false, locale);
            }
        } else {
            // A misspelt kind fails here rather than passing as a writer that wrote nothing.
            ADD_FAILURE() << "unknown kind " << kind;
        }
    } catch (const CoreException& e) {
        EXPECT_EQ(off, start) << "a failed write moved the offset";
        // No hex text starts with an exclamation mark, so expected errors and expected bytes can
        // share the table's last column.
        return "!" + std::to_string(e.code());
    }
    // Only the bytes between the start and the new offset count. Whatever earlier rows left in the
    // shared buffer stays out of the result.
    return toHex(buf.data() + start, off - start);
}

}  // namespace

TEST(DBListWrite, KnownAnswerTable) {
    const auto rows = loadTable("writers.tsv");
    // Stops at once when the table is absent or cut short; the loop below would otherwise have
    // little or nothing to compare.
    ASSERT_GT(rows.size(), 400u);
    size_t checked = 0;
    // One buffer serves all rows, so an item plus the three bytes skipped by runWriter must fit
    // into 300 bytes.
    std::vector<byte> buf(300);
    for (const auto& r : rows) {
        // These two kinds have other columns and are checked by the two tests that follow;
        // runWriter would report them as unknown.
        if (r[0] == "bytes" || r[0] == "byref") continue;
        EXPECT_EQ(runWriter(r, buf), r.back()) << "row: " << r[0] << " " << (r.size() > 1 ? r[1] : "")
                                               << " " << (r.size() > 3 ? r[2] : "");
        ++checked;
    }
    // Counts the rows really compared, since the check on the table's size also includes the
    // skipped kinds.
    EXPECT_GT(checked, 400u);
}

TEST(DBListWrite, HeaderFormsAtTheBoundaries) {
    for (const auto& r : loadTable("writers.tsv")) {
        if (r[0] != "bytes") continue;
        // A bytes row holds the payload length, the Unicode flag, the object reference flag and
        // the expected header in hex.
        const size_t n = std::stoul(r[1]);
        const bool uni = r[2] == "1", oref = r[3] == "1";
        const std::vector<byte> payload(n, 0xAB);
        // The 16 spare bytes leave room for the header in front of the payload.
        std::vector<byte> buf(n + 16, 0);
        size_t off = 0;
        DBList::set(payload.data(), n, uni, buf.data(), off, oref);
        // Two hex digits stand for one byte, so the header length follows from the expected text
        // and is not taken from the code under test.
        const size_t hdr = r[4].size() / 2;
        EXPECT_EQ(off, n + hdr) << n;
        EXPECT_EQ(hdr, DBList::headerSize(n));
        EXPECT_EQ(toHex(buf.data(), hdr), r[4]) << n;
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), buf.begin() + hdr));

        // The walker finds the same item again.
        ListItem it(buf.data(), off);
        EXPECT_EQ(DBList::getListElement(&it), static_cast<int>(off));
        EXPECT_EQ(it.m_dataOffset, static_cast<int>(hdr));
        EXPECT_EQ(it.m_dataLength, static_cast<int>(n));
        // The base type is 1 for 8-bit and 2 for Unicode data, and an object reference adds 24. An
        // 8-bit reference is therefore 25, the byte 19 seen in items such as 0519616263.
        EXPECT_EQ(static_cast<int>(it.m_type), (uni ? 2 : 1) + (oref ? 24 : 0));
        EXPECT_EQ(DBList::next(buf.data(), 0), static_cast<int>(off));
        // Writes a plain 8-bit header over the finished item. This comes last because it may
        // change the type byte, and only the returned header length is compared.
        EXPECT_EQ(DBList::addListLengthAndType(buf.data(), 0, n, ListType::ITEM_BYTES),
                  static_cast<int>(hdr));
    }
}

TEST(DBListWrite, ByReferenceMarkEachHeaderForm) {
    for (const auto& r : loadTable("writers.tsv")) {
        if (r[0] != "byref") continue;
        std::vector<byte> item = fromHex(r[2]);
        // Column 1 is the size of the whole item and column 2 only its first bytes. The rest is
        // filled with AB, so long items need not be spelled out in the table.
        item.resize(std::stoul(r[1]), 0xAB);
        DBList::set_saved_offset_type_as_pass_by_reference(item.data(), 0);
        // Compares at most the first eight bytes, and fewer when the item itself is shorter.
        EXPECT_EQ(toHex(item.data(), std::min<size_t>(item.size(), 8)), r[3]);
    }
}

TEST(DBListWrite, ItemsFollowEachOtherAndMarkTheSavedOffset) {
    byte buf[64] = {};
    size_t off = 0;
    DBList::set(int64_t{1}, buf, off);
    // Remembers offset 3, where the second item starts, before the next write moves on.
    const size_t saved = off;
    DBList::set(int64_t{5}, buf, off);
    DBList::setUndefined(buf, off);
    DBList::set_saved_offset_type_as_pass_by_reference(buf, saved);
    DBList::set_saved_offset_type_as_pass_by_reference(buf, off - 1);  // undefined: unchanged
    // The three items are 030401, 030405 and 01. Marking the one at offset 3 turns its type byte
    // 04 into 24, while the single-byte undefined item has no type byte to mark.
    EXPECT_EQ(toHex(buf, off), "03040103240501");
}

TEST(DBListWrite, IntegerLengthRule) {
    const struct {
        int64_t v;
        size_t n;
    } cases[] = {{0, 0},   {1, 1},   {127, 1},  {128, 2},   {-1, 0},    {-2, 1},
                 {-256, 1}, {-257, 2}, {INT64_MAX, 8}, {INT64_MIN, 8}, {1ll << 55, 8}, {-(1ll << 56), 7}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.v >= 0 ? DBList::getPosIntLength(c.v) : DBList::getNegIntLength(c.v), c.n) << c.v;
    }
    byte buf[16];
    size_t off = 0;
    // A fixed width of three bytes extends the sign: -2 is written low byte first as FE FF FF.
    DBList::stuffRawInt(int64_t{-2}, 3, buf, off);
    EXPECT_EQ(toHex(buf, off), "FEFFFF");
}

TEST(DBListWrite, VariablesByKind) {
    // Both bytes lie beyond 7 bits. The byte kinds copy them as they are, whereas the same E9 in a
    // string of chars makes the writer throw.
    const byte raw[] = {0xE9, 0x80};
    struct Case {
        // The loop below deletes each variable after its check.
        Variable* v;
        // Passed on as the last argument of the writer. With it 1.0 shrinks to 80 3F, the upper
        // half of the float 3F800000; without it all eight bytes of the double are written.
        bool compDouble;
        const char* expected;  // hex, or "!code"
    } cases[] = {
        {nullptr, false, "0201"},
        {Variable::new_none(), false, "0201"},
        {Variable::new_bool(true), false, "030401"},
        {Variable::new_integer(128LL), false, "04048000"},
        {Variable::new_integer(-129LL), false, "03057F"},
        {Variable::new_integer("123456789012345678901"), false, "1701313233343536373839303132333435363738393031"},
        {Variable::new_double(1.0), true, "0408803F"},
        {Variable::new_double(1.0), false, "0A08000000000000F03F"},
        {Variable::new_decimal(125LL, -2), false, "0406FE7D"},
        {Variable::new_decimal("-125", -2), false, "0407FE83"},
        {Variable::new_bytes_COPY(raw, 2), false, "0401E980"},
        {Variable::new_rawbytes_BORROW(raw, 2, iso8859_2), false, "0401E980"},
        {Variable::new_string("abc"), false, "0501616263"},
        {Variable::new_string(true, "abc", 3, Variable::COPY_DATA), false, "0519616263"},
        {Variable::new_string(L"\u0100"), false, "04020001"},
        {Variable::new_string(true, L"\u00E9", 1, Variable::COPY_DATA), false, "0319E9"},
        {Variable::new_string(true, u"\u0100", 1, Variable::COPY_DATA), false, "041A0001"},
        {Variable::new_date_COPY("2024-01-01"), false, "0C01323032342D30312D3031"},
        {Variable::new_time_COPY("12:34"), false, "070131323A3334"},
        {Variable::new_array(3, Variable::new_integer(1LL), nullptr, Variable::new_string("a")), false,
         "0304010201030161"},
        {Variable::new_array(0), false, ""},
        {Variable::new_string("a\xE9"), false, "!1025"},
        {Variable::new_array(2, Variable::new_integer(1LL), Variable::new_string("\xE9")), false, "!1025"},
        {Variable::new_extension_object(nullptr), false, "!1034"},
        {Variable::new_metatype(MetaType::NULLABLE_BOOL), false, "!1034"},
    };
    // An array has no header of its own: its elements follow each other as items, a null pointer
    // becomes a null item, and an array of size 0 writes nothing.
    for (auto& c : cases) {
        byte buf[64] = {};
        size_t off = 2;
        std::string got;
        try {
            DBList::set(c.v, buf, off, Unicode, c.compDouble);
            got = toHex(buf + 2, off - 2);
        } catch (const CoreException& e) {
            // This also holds for the array whose first element is valid and whose second one
            // throws: the offset does not stay behind the first element.
            EXPECT_EQ(off, 2u);
            got = "!" + std::to_string(e.code());
        }
        // The message names the variable's type, or -1 for the case that passes a null pointer.
        EXPECT_EQ(got, c.expected) << (c.v ? static_cast<int>(c.v->get_type()) : -1);
        delete c.v;
    }
}

namespace {

// The item a Unicode server gets for `units` (each a wide character, or a
// UTF-16 unit when `utf16`), written out one character at a time: 8-bit when
// all fit a byte, else little-endian UTF-16 with pairs above U+FFFF.
std::vector<byte> expectedTextItem(const std::vector<uint32_t>& units, bool utf16) {
    std::vector<byte> payload;
    // An empty text also counts as narrow, because all_of is true for no elements.
    const bool narrow = std::all_of(units.begin(), units.end(), [](uint32_t c) { return c <= 255; });
    for (uint32_t c : units) {
        if (narrow) {
            payload.push_back(static_cast<byte>(c));
            continue;
        }
        if (!utf16 && c > 0xFFFF) {
            // For U+1F600 the remainder is F600, so the high half is D800 + 3D = D83D and the low
            // half DC00 + 200 = DE00. The bytes are 3D D8 00 DE.
            const uint32_t high = 0xD800 + ((c - 0x10000) >> 10);
            payload.push_back(static_cast<byte>(high));
            payload.push_back(static_cast<byte>(high >> 8));
            // The low half replaces the character, so the two lines shared with ordinary units
            // write it after the high half.
            c = 0xDC00 + ((c - 0x10000) & 0x3FF);
        }
        payload.push_back(static_cast<byte>(c));
        payload.push_back(static_cast<byte>(c >> 8));
    }
    std::vector<byte> item(DBList::headerSize(payload.size()) + payload.size());
    // The length in the header counts payload bytes, not characters, so the payload must be
    // complete before this call.
    const int at = DBList::addListLengthAndType(item.data(), 0, payload.size(),
                                                narrow ? ListType::ITEM_BYTES : ListType::ITEM_UNICODE);
    std::copy(payload.begin(), payload.end(), item.begin() + at);
    return item;
}

// Builds the text in the character type under test and writes it at offset 0. The offset is the
// caller's variable, so it can still be inspected after the writer has thrown, when no bytes are
// returned.
template <typename Char>
std::vector<byte> writeText(const std::vector<uint32_t>& units, size_t& offset) {
    std::basic_string<Char> text;
    for (uint32_t c : units) text += static_cast<Char>(c);
    // Allows for a header and for four bytes per character, the size of a surrogate pair. The EE
    // filling makes a byte the writer skipped stand out in the comparison.
    std::vector<byte> out(16 + 4 * text.size(), 0xEE);
    offset = 0;
    // The length is passed explicitly, so a zero character inside the text is data and does not
    // end it.
    DBList::set(text.data(), text.size(), out.data(), offset, false, Unicode);
    return out;
}

}  // namespace

// Text is read in blocks of several characters with a tail one at a time:
// one odd character at every position of texts of every length up to a few
// blocks must decide the item's form, its length and its bytes (or the
// error) exactly as it would alone.
TEST(DBListWrite, WideAndUtf16TextOddCharacterAtEveryPosition) {
    struct Odd {
        uint32_t c;
        bool wideOnly;      // not a UTF-16 unit
        ErrorCode error;    // for a lone unit
    };
    const Odd odds[] = {
        {0xE9, false, ERROR_NO_ERROR},      // Latin-1: the text stays 8-bit
        {0x3B1, false, ERROR_NO_ERROR},     // Greek: UTF-16
        {0xFFFF, false, ERROR_NO_ERROR},    // the last unit of one unit
        {0x8000, false, ERROR_NO_ERROR},    // the sign bit of a 16-bit lane
        {0x1F600, true, ERROR_NO_ERROR},    // a pair
        {0x110000, true, ERROR_ENCODING},   // beyond Unicode
        {0xFFFFFFFF, true, ERROR_ENCODING}, // a negative wide character
        {0xD800, false, ERROR_ENCODING},    // a lone high surrogate
        {0xDC00, false, ERROR_NO_ERROR},    // a lone low surrogate passes
    };
    for (const Odd& odd : odds) {
        for (size_t len = 1; len <= 40; ++len) {
            for (size_t at = 0; at < len; ++at) {
                std::vector<uint32_t> units(len);
                // Neighbouring letters differ, so a block that is shifted or swapped changes the
                // result.
                for (size_t i = 0; i < len; ++i) units[i] = 'a' + i % 26;
                units[at] = odd.c;
                // Also computed for characters that must fail, but the loop leaves before using it
                // in that case.
                const std::vector<byte> expected = expectedTextItem(units, false);
                for (bool utf16 : {false, true}) {
                    // A cast to char16_t would cut such a value, for example 1F600 to F600, and
                    // test a different character.
                    if (utf16 && odd.wideOnly) continue;
                    SCOPED_TRACE(testing::Message() << std::hex << odd.c << std::dec << " len " << len
                                                    << " at " << at << (utf16 ? " utf16" : " wide"));
                    size_t offset = 0;
                    std::vector<byte> out;
                    const ErrorCode error = errorOf([&] {
                        out = utf16 ? writeText<char16_t>(units, offset) : writeText<wchar_t>(units, offset);
                    });
                    ASSERT_EQ(error, odd.error);
                    // After an expected error there is no item to compare.
                    if (error != ERROR_NO_ERROR) continue;
                    ASSERT_EQ(offset, expected.size());
                    ASSERT_EQ(toHex(out.data(), offset), toHex(expected.data(), expected.size()));
                }
            }
        }
    }
}

// 8-bit text is copied and checked in 32-byte blocks, then 8-byte words
// (the last one overlapping) or two overlapping 4-byte halves, then single
// bytes: one odd byte at every position of every length over all of those
// forms must pass or fail the 7-bit check, and copy, exactly as alone.
TEST(DBListWrite, EightBitTextOddByteAtEveryPosition) {
    struct Odd {
        uint32_t c;
        ErrorCode error;
    };
    // The two pairs sit on either side of the 7-bit limit and at the ends of the byte range.
    const Odd odds[] = {
        {0x80, ERROR_ENCODING},  // the lowest byte beyond 7 bits
        {0xFF, ERROR_ENCODING},
        {0x7F, ERROR_NO_ERROR},  // the highest 7-bit byte
        {0x00, ERROR_NO_ERROR},
    };
    for (const Odd& odd : odds) {
        // 72 is two 32-byte blocks and one 8-byte word, so the lengths up to it combine the block
        // form with each shorter tail.
        for (size_t len = 1; len <= 72; ++len) {
            for (size_t at = 0; at < len; ++at) {
                std::vector<uint32_t> units(len);
                for (size_t i = 0; i < len; ++i) units[i] = 'a' + i % 26;
                units[at] = odd.c;
                SCOPED_TRACE(testing::Message() << std::hex << odd.c << std::dec << " len " << len << " at " << at);
                size_t offset = 0;
                std::vector<byte> out;
                const ErrorCode error = errorOf([&] { out = writeText<char>(units, offset); });
                ASSERT_EQ(error, odd.error);
                if (error != ERROR_NO_ERROR) {
                    // The odd byte may sit in a late block, after earlier ones have been copied,
                    // and the offset must still be where it was.
                    ASSERT_EQ(offset, 0u);
                    continue;
                }
                const std::vector<byte> expected = expectedTextItem(units, false);
                ASSERT_EQ(offset, expected.size());
                ASSERT_EQ(toHex(out.data(), offset), toHex(expected.data(), expected.size()));
            }
        }
    }
}
