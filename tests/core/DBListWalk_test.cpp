// The item walker and the payload readers on well-formed and hostile bytes:
// every header must be checked against the list's end before it is used.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CoreException.h"
#include "CoreOption.h"
#include "DBList.h"
#include "ErrorOf.h"
#include "HexText.h"

using namespace zorvo;
using zorvo_test::errorOf;
using zorvo_test::fromHex;
using zorvo_test::toHex;

namespace {

// One buffer and what decoding the item at offset 0 must give. Offsets count from the buffer's
// start. When ok is false the remaining fields are not compared, so those rows just fill them with
// zeros.
struct WalkCase {
    const char* bytes;
    bool ok;
    int type, dataOffset, dataLength, next;
    bool isNull;
};

}  // namespace

// The rows cover three header forms. In the short form the first byte counts the whole item, so 03
// 05 7F is type 5 with one payload byte. A first byte of 00 moves to a 16-bit little-endian length
// that counts the type byte plus payload: 00 0200 04 61 has length 2, so one payload byte at
// offset 4 and next 5. If that length is zero too, a 32-bit length follows, with the type at
// offset 7 and data from offset 8.
TEST(DBListWalk, DecodesOrRejectsTheFirstItem) {
    const WalkCase cases[] = {
        {"01", true, 255, 0, 0, 1, true},                 // undefined
        {"0201", true, 1, 2, 0, 2, true},                 // null
        {"0200", true, 0, 2, 0, 2, true},                 // placeholder
        {"030000", true, 0, 2, 1, 3, true},               // placeholder with payload: still null
        {"030100", true, 1, 2, 1, 3, false},              // SQL empty string
        {"0204", true, 4, 2, 0, 2, false},
        {"03057F", true, 5, 2, 1, 3, false},
        {"00010001", true, 1, 4, 0, 4, false},            // 16-bit form, empty: not null
        {"0002000461", true, 4, 4, 1, 5, false},
        {"0000000100000000", true, 0, 8, 0, 8, false},  // 32-bit form of type 0, not null
        {"", false, 0, 0, 0, 0, false},                   // nothing at all
        {"02", false, 0, 0, 0, 0, false},                 // short header cut
        {"0304", false, 0, 0, 0, 0, false},               // payload cut
        {"FF04", false, 0, 0, 0, 0, false},
        {"00", false, 0, 0, 0, 0, false},                 // 16-bit length cut
        {"0001", false, 0, 0, 0, 0, false},
        {"000100", false, 0, 0, 0, 0, false},             // type byte missing
        {"00FFFF01", false, 0, 0, 0, 0, false},           // 65535 claimed
        {"000000", false, 0, 0, 0, 0, false},             // 32-bit length missing
        {"000000000000", false, 0, 0, 0, 0, false},
        {"00000000000000", false, 0, 0, 0, 0, false},     // 32-bit length 0
        {"0000000000000001", false, 0, 0, 0, 0, false},
        {"00000002000000", false, 0, 0, 0, 0, false},     // type byte missing
        {"00000000000080FF", false, 0, 0, 0, 0, false},   // 2^31: beyond int offsets
        {"00000000FFFFFFFF", false, 0, 0, 0, 0, false},   // would wrap 32 bits
    };
    for (const auto& c : cases) {
        const auto bytes = fromHex(c.bytes);
        // The cursor points into bytes instead of copying it, so the vector has to outlive the
        // cursor.
        ListItem it(bytes.data(), bytes.size());
        if (!c.ok) {
            // Snapshot taken so the check after the throw can show that a rejected item does not
            // move the cursor.
            ListItem before = it;
            try {
                DBList::getListElement(&it);
                ADD_FAILURE() << c.bytes << " was accepted";
            } catch (const CoreException& e) {
                EXPECT_EQ(e.code(), ERROR_END_OF_LIST) << c.bytes;
                EXPECT_NE(e.wwhat().find(L"No more data"), std::wstring::npos);
            }
            EXPECT_EQ(it.m_nextOffset, before.m_nextOffset);
            // The bounded next reports the same bad header through -1, where getListElement
            // throws.
            EXPECT_EQ(DBList::next(bytes.data(), 0, bytes.size()), -1) << c.bytes;
            // An empty buffer is exempt here: it has no first item to decode, so it is in the
            // rejected rows, but this check leaves isList's answer for it open.
            EXPECT_FALSE(DBList::isList(bytes.data(), bytes.size()) && !bytes.empty()) << c.bytes;
            continue;
        }
        EXPECT_EQ(DBList::getListElement(&it), c.next) << c.bytes;
        EXPECT_EQ(static_cast<int>(it.m_type), c.type) << c.bytes;
        EXPECT_EQ(it.m_dataOffset, c.dataOffset) << c.bytes;
        EXPECT_EQ(it.m_dataLength, c.dataLength) << c.bytes;
        EXPECT_EQ(it.m_isNull, c.isNull) << c.bytes;
        EXPECT_EQ(it.m_nextOffset, c.next);
        EXPECT_EQ(DBList::next(bytes.data(), 0, bytes.size()), c.next);
        // This overload gets no size and so has no end to check against; it is called just for the
        // well-formed rows.
        EXPECT_EQ(DBList::next(bytes.data(), 0), c.next);
        EXPECT_TRUE(DBList::isList(bytes.data(), bytes.size()));
    }
}

TEST(DBListWalk, WalksAListToItsEndAndNoFurther) {
    // Five items starting at offsets 0, 2, 3, 5 and 10, with the list ending at 13. The literals
    // are split at item borders and mix the one-byte, short and 16-bit forms.
    const auto bytes = fromHex("0204" "01" "0201" "00020004FF" "030100");
    ListItem it(bytes.data(), bytes.size());
    std::vector<int> types;
    while (it.hasNext()) {
        DBList::getListElement(&it);
        types.push_back(static_cast<int>(it.m_type));
    }
    EXPECT_EQ(types, (std::vector<int>{4, 255, 1, 4, 1}));
    EXPECT_THROW(DBList::getListElement(&it), CoreException);

    // The end of the cursor bounds the walk, not the end of the memory.
    ListItem shortView(bytes.data(), 4);
    // These two reads take 0204 and 01, leaving the cursor at offset 3 with one byte of the view
    // left.
    DBList::getListElement(&shortView);
    DBList::getListElement(&shortView);
    EXPECT_THROW(DBList::getListElement(&shortView), CoreException);  // 0201 crosses the end
    EXPECT_FALSE(DBList::isList(bytes.data(), 4));
    // Three bytes end exactly on an item border, so the prefix is a list of its own; with four
    // bytes the last item is cut.
    EXPECT_TRUE(DBList::isList(bytes.data(), 3));
}

TEST(DBListWalk, MessageHeaderStartAndReset) {
    const auto bytes = fromHex("0000000000000000000000000000" "030405");
    ListItem it(bytes.data(), bytes.size());
    // An offset of -1 means the cursor still stands before a 14-byte message header. The first
    // call just steps over it and returns 14 without decoding an item; the second decodes 03 04 05
    // there, giving data at 16 and next 17. Read as an item, the zero header would be a 32-bit
    // form of length 0, which is rejected.
    it.m_nextOffset = -1;
    EXPECT_TRUE(it.hasNext());
    EXPECT_EQ(DBList::getListElement(&it), 14);
    EXPECT_EQ(DBList::getListElement(&it), 17);
    EXPECT_EQ(it.m_dataOffset, 16);
    EXPECT_FALSE(it.hasNext());
    // Reset rewinds to offset 0, not to -1, and sets a new end while keeping the buffer pointer.
    it.reset(3);
    EXPECT_EQ(it.m_nextOffset, 0);
    EXPECT_EQ(it.m_dataLength, 0);
    EXPECT_EQ(it.m_listBufferEnd, 3u);
    EXPECT_EQ(it.m_buffer, bytes.data());

    // The claimed size of 10 must not lead to a read through the null buffer.
    ListItem none(nullptr, 10);
    EXPECT_THROW(DBList::getListElement(&none), CoreException);
}

TEST(DBListWalk, PayloadReadersOfNumbers) {
    struct Case {
        const char* payload;
        ListType type;
        double d;
    };
    // Payloads hold the high-order bytes, with the missing low ones taken as zero. The type picks
    // the width: ITEM_DOUBLE with 1, 2 or 4 bytes is a float, so 3F becomes 0x3F000000, or 0.5.
    // ITEM_COMPACT_DOUBLE is widened to a double, so F03F is 1.0, where a float reading would give
    // 1.875.
    const Case doubles[] = {
        {"", ListType::ITEM_DOUBLE, 0.0},
        {"", ListType::ITEM_COMPACT_DOUBLE, 0.0},
        {"803F", ListType::ITEM_DOUBLE, 1.0},
        {"40", ListType::ITEM_COMPACT_DOUBLE, 2.0},
        {"3F", ListType::ITEM_DOUBLE, 0.5},
        {"0000803F", ListType::ITEM_DOUBLE, 1.0},
        {"000000000000F03F", ListType::ITEM_DOUBLE, 1.0},
        {"9A9999999999B93F", ListType::ITEM_COMPACT_DOUBLE, 0.1},
        {"F03F", ListType::ITEM_COMPACT_DOUBLE, 1.0},
    };
    for (const auto& c : doubles) {
        const auto p = fromHex(c.payload);
        // A start value that no row expects, so a reader that left the output untouched on an
        // empty payload would be caught.
        double d = -7;
        DBList::read(d, p.data(), p.size(), c.type);
        EXPECT_EQ(d, c.d) << c.payload;
    }
    double d;
    const auto negZero = fromHex("80");
    DBList::read(d, negZero.data(), 1, ListType::ITEM_DOUBLE);
    // Negative zero compares equal to 0.0, so the sign bit has to be tested separately.
    EXPECT_TRUE(d == 0.0 && std::signbit(d));

    // Little-endian integers with trailing high bytes dropped. ITEM_POSINT fills them with 00, so
    // FF is 255; ITEM_NEGINT fills them with FF, so 00 becomes 0xFFFFFFFFFFFFFF00, or -256, and an
    // empty payload becomes -1.
    const struct {
        const char* payload;
        ListType type;
        int64_t v;
    } ints[] = {{"", ListType::ITEM_POSINT, 0},       {"", ListType::ITEM_NEGINT, -1},
                {"FE", ListType::ITEM_NEGINT, -2},    {"00", ListType::ITEM_NEGINT, -256},
                {"8000", ListType::ITEM_POSINT, 128}, {"FF", ListType::ITEM_POSINT, 255},
                {"0000000000000080", ListType::ITEM_NEGINT, INT64_MIN},
                // Every length from 1 to 8, each byte in its place.
                {"01", ListType::ITEM_POSINT, 0x01},
                {"0102", ListType::ITEM_POSINT, 0x0201},
                {"010203", ListType::ITEM_POSINT, 0x030201},
                {"01020304", ListType::ITEM_POSINT, 0x04030201},
                {"0102030405", ListType::ITEM_POSINT, 0x0504030201},
                {"010203040506", ListType::ITEM_POSINT, 0x060504030201},
                {"01020304050607", ListType::ITEM_POSINT, 0x07060504030201},
                {"0102030405060708", ListType::ITEM_POSINT, 0x0807060504030201},
                {"010283", ListType::ITEM_NEGINT, static_cast<int64_t>(0xFFFFFFFFFF830201)},
                {"0102038405", ListType::ITEM_NEGINT, static_cast<int64_t>(0xFFFFFF0584030201)},
                {"01020304050687", ListType::ITEM_NEGINT, static_cast<int64_t>(0xFF87060504030201)}};
    for (const auto& c : ints) {
        const auto p = fromHex(c.payload);
        int64_t v = 7;
        DBList::read(v, p.data(), p.size(), c.type);
        EXPECT_EQ(v, c.v) << c.payload;
    }
    // The first byte is a signed exponent and the rest a mantissa in the integer layout: FE is -2
    // and 7D is 125.
    const auto dec = fromHex("FE7D");
    int64_t m = 0;
    int e = 0;
    DBList::read(m, e, dec.data(), dec.size(), ListType::ITEM_POSNUM);
    EXPECT_EQ(m, 125);
    EXPECT_EQ(e, -2);
    // With just the exponent byte present, the mantissa is empty and follows the ITEM_NEGINT rule,
    // giving -1.
    const auto negDec = fromHex("80");
    DBList::read(m, e, negDec.data(), negDec.size(), ListType::ITEM_NEGNUM);
    EXPECT_EQ(m, -1);
    EXPECT_EQ(e, -128);
}

// A wrong type gives ERROR_INTERNAL, while a bad length under a right type gives
// ERROR_UNKNOWN_TYPE. Doubles and integers take at most 8 bytes. Decimals need 1 to 9, since the
// exponent byte comes before up to 8 mantissa bytes; hence 0 and 10 fail and 9 passes.
TEST(DBListWalk, PayloadReadersRejectWrongTypesAndOverlongPayloads) {
    const std::vector<byte> nine(9, 0x11);
    double d;
    int64_t v;
    int e;
    EXPECT_EQ(errorOf([&] { DBList::read(d, nine.data(), 1, ListType::ITEM_POSINT); }), ERROR_INTERNAL);
    EXPECT_EQ(errorOf([&] { DBList::read(v, nine.data(), 1, ListType::ITEM_DOUBLE); }), ERROR_INTERNAL);
    EXPECT_EQ(errorOf([&] { DBList::read(v, e, nine.data(), 1, ListType::ITEM_POSINT); }), ERROR_INTERNAL);
    EXPECT_EQ(errorOf([&] { DBList::read(d, nine.data(), 9, ListType::ITEM_DOUBLE); }), ERROR_UNKNOWN_TYPE);
    EXPECT_EQ(errorOf([&] { DBList::read(v, nine.data(), 9, ListType::ITEM_POSINT); }), ERROR_UNKNOWN_TYPE);
    EXPECT_EQ(errorOf([&] { DBList::read(v, e, nine.data(), 0, ListType::ITEM_POSNUM); }), ERROR_UNKNOWN_TYPE);
    EXPECT_EQ(errorOf([&] { DBList::read(v, e, nine.data(), 10, ListType::ITEM_NEGNUM); }), ERROR_UNKNOWN_TYPE);
    EXPECT_EQ(errorOf([&] { DBList::read(v, e, nine.data(), 9, ListType::ITEM_NEGNUM); }), ERROR_NO_ERROR);
    try {
        DBList::read(d, nine.data(), 1, ListType::ITEM_BYTES);
    } catch (const CoreException& ex) {
        EXPECT_NE(ex.wwhat().find(L"The item you try to read is not a double"), std::wstring::npos);
    }
}

TEST(DBListWalk, PayloadReadersOfText) {
    const auto bytes = fromHex("616263");
    const char* s = nullptr;
    size_t n = 0;
    // By default the reader hands out a new[] copy with a terminator added, which the caller must
    // release with delete[].
    DBList::read(&s, n, bytes.data(), 3, ListType::ITEM_BYTES);
    EXPECT_EQ(std::string(s), "abc");  // owned and terminated
    EXPECT_NE(static_cast<const void*>(s), bytes.data());
    delete[] s;

    // The option is switched on around this single read. Left on, later reads could return
    // pointers into the source buffer, and the delete[] calls below would then free memory they do
    // not own.
    CoreOption::set_BORROW_BUFFER_ELEMENTS(true);
    DBList::read(&s, n, bytes.data(), 3, ListType::ITEM_OREF_BYTES);
    CoreOption::set_BORROW_BUFFER_ELEMENTS(false);
    // A borrowed pointer aims into bytes itself, so it must not be deleted, and its text is
    // bounded by n, not by a terminator.
    EXPECT_EQ(static_cast<const void*>(s), bytes.data());
    EXPECT_EQ(n, 3u);

    // UTF-16 units, little-endian; surrogates stay single units; an odd
    // trailing byte is not a unit.
    const auto units = fromHex("4100E9003DD800DE7A");
    std::wstring w;
    DBList::read(w, units.data(), units.size(), ListType::ITEM_UNICODE);
    EXPECT_EQ(w, (std::wstring{L'A', 0xE9, 0xD83D, 0xDE00}));
    const wchar_t* pw = nullptr;
    DBList::read(&pw, n, units.data(), units.size(), ListType::ITEM_OREF_UNICODE);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(pw[3], 0xDE00);
    // Index 4 is one past the reported length, where the owned copy keeps its terminator.
    EXPECT_EQ(pw[4], 0);
    delete[] pw;
    const char16_t* pu = nullptr;
    DBList::read(&pu, n, units.data(), 4, ListType::ITEM_UNICODE);
    EXPECT_EQ(std::u16string(pu), u"A\u00E9");
    delete[] pu;

    COREF c;
    WOREF wo;
    UOREF uo;
    // The OREF readers want the OREF item types, whereas the plain text readers above also
    // accepted those types.
    DBList::read(c, bytes.data(), 3, ListType::ITEM_OREF_BYTES);
    DBList::read(wo, units.data(), 2, ListType::ITEM_OREF_UNICODE);
    DBList::read(uo, units.data(), 2, ListType::ITEM_OREF_UNICODE);
    EXPECT_EQ(c.val, "abc");
    EXPECT_EQ(wo.val, L"A");
    EXPECT_EQ(uo.val, u"A");

    // Returns the exception's text so each reader's wording can be matched. If nothing is thrown,
    // the fallback text contains none of the expected phrases, so the caller's check fails.
    auto details = [](auto&& f) {
        try {
            f();
        } catch (const CoreException& e) {
            EXPECT_EQ(e.code(), ERROR_INTERNAL);
            return e.wwhat();
        }
        return std::wstring(L"no error");
    };
    std::string str;
    auto has = [](const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; };
    EXPECT_TRUE(has(details([&] { DBList::read(str, bytes.data(), 3, ListType::ITEM_UNICODE); }),
                    L"The item you try to read is not a string"));
    // The length is a whole unit here, so the type alone causes the rejection.
    EXPECT_TRUE(has(details([&] { DBList::read(w, bytes.data(), 2, ListType::ITEM_BYTES); }),
                    L"The item you try to read is not a wide string"));
    EXPECT_TRUE(has(details([&] { DBList::read(c, bytes.data(), 3, ListType::ITEM_BYTES); }),
                    L"The item you try to read is not a string OREF"));
    EXPECT_TRUE(has(details([&] { DBList::read(uo, bytes.data(), 2, ListType::ITEM_UNICODE); }),
                    L"The item you try to read is not a wide string OREF"));
    // Type and length are valid, leaving the null output pointer as the cause. The cast is needed
    // because a bare nullptr would not say which character type's overload is meant.
    EXPECT_TRUE(has(details([&] { DBList::read(static_cast<const char**>(nullptr), n, bytes.data(), 3, ListType::ITEM_BYTES); }),
                    L"Cannot read data in nullptr"));
}
