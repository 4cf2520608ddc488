// ListWriter: room reservation and buffer growth, fixed buffers, and the
// items written through DBList.

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <memory>
#include <cstdint>
#include <vector>

#include "CoreException.h"
#include "ErrorOf.h"
#include "HexText.h"
#include "ListWriter.h"
#include "TAVOList.h"

using namespace zorvo;
using zorvo_test::errorOf;
using zorvo_test::fromHex;
using zorvo_test::toHex;

namespace {

// Reaches the reservation step directly, so growth is checked without
// depending on what each item writer reserves.
struct ReservingWriter : ListWriter {
    using ListWriter::checkBufferSize;
    using ListWriter::ListWriter;
    // Sets the offset without writing or checking, so a test can pretend that many bytes are
    // already in the list. Keep it within the capacity, because later reservations count from it.
    void moveTo(int offset) { m_offset = offset; }
    byte* bytes() const { return m_buffer; }
};

// A counted list released when the test ends.
struct ListRef {
    // Takes over the caller's reference and adds none. The struct must not be copied, since a copy
    // would release the same reference again.
    explicit ListRef(TAVOList* l) : list(l) {}
    ~ListRef() { list->decrement_reference_count(); }
    TAVOList* list;
};

}  // namespace

// A reservation grows the buffer when offset + reserve exceeds the capacity. The capacity then
// doubles until it reaches capacity + reserve, which can be more than the bytes needed. With 1024
// bytes, offset 10 and reserve 1015, the need is 1025, the goal 2039, and one doubling gives 2048.
// With reserve 1030 the goal is 2054, so 2048 falls short and the result is 4096.
TEST(ListWriter, GrowsTowardsCapacityPlusReservation) {
    struct Case {
        size_t initial;
        int offset;
        size_t reserve;
        size_t capacity;
    };
    const Case cases[] = {
        {1024, 0, 1024, 1024},  // exactly fits
        {1024, 10, 1014, 1024},
        {1024, 10, 1015, 2048},
        {1024, 10, 1025, 4096},  // 1024 + 1025 > 2048
        {1024, 10, 1030, 4096},  // not 2048: doubling aims at capacity + reservation
        {1024, 1000, 100, 2048},
        {0, 0, 5, 5},             // capacity 0 takes what it needs
        {0, 0, 0, 0},
        {3, 3, 1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.initial << "/" << c.offset << "+" << c.reserve);
        // A null buffer with a size makes the writer allocate that capacity itself and start
        // empty, so it is free to grow.
        ReservingWriter w(nullptr, c.initial, Unicode, false);
        w.moveTo(c.offset);
        w.checkBufferSize(c.reserve);
        EXPECT_EQ(w.getBufferSize(), c.capacity);
        EXPECT_EQ(w.getOffset(), c.offset);
    }
}

TEST(ListWriter, GrowingKeepsTheBytesWritten) {
    ReservingWriter w(nullptr, 4, Unicode, false);
    for (int i = 0; i < 4; ++i) w.bytes()[i] = static_cast<byte>(0xA0 + i);
    w.moveTo(4);
    w.checkBufferSize(100);
    // The doubling rule would give 128, but this test needs just the four bytes written plus the
    // 100 reserved.
    ASSERT_GE(w.getBufferSize(), 104u);
    EXPECT_EQ(toHex(w.bytes(), 4), "A0A1A2A3");
}

TEST(ListWriter, FreshBuffersAreZeroed) {
    ReservingWriter w(Unicode, false);
    ASSERT_EQ(w.getBufferSize(), ListWriter::s_BUFFER_SIZE);
    EXPECT_EQ(w.getOffset(), 0);
    // Reads 1024 bytes straight from the buffer, so the default capacity must not fall below that.
    EXPECT_EQ(std::vector<byte>(w.bytes(), w.bytes() + 1024), std::vector<byte>(1024, 0));
}

TEST(ListWriter, FixedBufferIsFullAndNeverGrows) {
    byte fixed[16] = {};
    ReservingWriter w(fixed, sizeof fixed, Unicode, false);
    // A caller's buffer counts as already written. The offset starts at its end, so just an empty
    // reservation fits until clear() takes it back to 0.
    EXPECT_EQ(w.getOffset(), 16);
    EXPECT_EQ(errorOf([&] { w.checkBufferSize(0); }), ERROR_NO_ERROR);
    EXPECT_EQ(errorOf([&] { w.checkBufferSize(1); }), ERROR_MEMORY_NREALLOC);
    // After clear() the caller's bytes can be rewritten, up to their end.
    w.clear();
    EXPECT_EQ(errorOf([&] { w.checkBufferSize(16); }), ERROR_NO_ERROR);
    EXPECT_EQ(errorOf([&] { w.checkBufferSize(17); }), ERROR_MEMORY_NREALLOC);
    EXPECT_EQ(w.bytes(), fixed);
}

TEST(ListWriter, RefusesListsBeyondTheOffsetRange) {
    ReservingWriter w(Unicode, false);
    // Offsets are int, so a list may not pass INT_MAX bytes. The refusal has to come before the
    // size arithmetic, because the capacity plus SIZE_MAX would wrap round to a value below the
    // capacity.
    EXPECT_EQ(errorOf([&] { w.checkBufferSize(SIZE_MAX); }), ERROR_MESSAGE_TOO_LARGE);
    w.moveTo(1);
    // One byte in the list plus INT_MAX reserved is one past the limit, although the reservation
    // alone is not.
    EXPECT_EQ(errorOf([&] { w.checkBufferSize(static_cast<size_t>(INT_MAX)); }), ERROR_MESSAGE_TOO_LARGE);
    EXPECT_EQ(w.getBufferSize(), ListWriter::s_BUFFER_SIZE);
    byte one[1];
    // The array has one byte while the size claims INT_MAX + 1, so the constructor has to refuse
    // on the number alone, before it touches the memory.
    EXPECT_EQ(errorOf([&] { ReservingWriter(one, static_cast<size_t>(INT_MAX) + 1, Unicode, false); }),
              ERROR_MESSAGE_TOO_LARGE);
}

TEST(ListWriter, HeaderBytesForLength) {
    // Counts the length bytes without the type byte after them. A short item's first byte holds
    // payload + 2, so 253 gives 255, the most one byte can hold, and 254 needs three bytes. 65534
    // plus the type byte is 65535, the most two bytes can count, so 65535 moves on to seven.
    const std::pair<size_t, size_t> cases[] = {
        {0, 1}, {253, 1}, {254, 3}, {65534, 3}, {65535, 7}, {SIZE_MAX / 2, 7},
    };
    for (const auto& [len, bytes] : cases) EXPECT_EQ(ListWriter::getbytesForLength(len), bytes) << len;
}

// In the expected hex the first byte is the item's whole length, itself included, and the second
// its type: 0501616263 is five bytes, type 01, then abc. Undefined is a lone length byte. Integers
// are little-endian without needless high bytes, so 0 and -1 are the bare types 04 and 05, while
// 128 keeps a zero byte (80 00) so that its top bit stays clear.
TEST(ListWriter, WritesEachKindOfItem) {
    struct Case {
        const char* name;
        void (*write)(ListWriter&);
        const char* hex;
    };
    // Static, so the lambdas can use it without a capture. A capturing lambda would not convert to
    // the plain function pointer in Case.
    static const byte abc[] = {'a', 'b', 'c'};
    // Text whose characters fit Latin-1 takes type 01 with one byte each, other text type 02 with
    // two-byte units, low byte first; object references use 19 and 1A in the same way. A decimal
    // puts its scale before the mantissa: FE 7D is -2 and 125, that is 1.25.
    const Case cases[] = {
        {"undefined", [](ListWriter& w) { w.setUndefined(); }, "01"},
        {"null", [](ListWriter& w) { w.setNull(); }, "0201"},
        {"empty", [](ListWriter& w) { w.setEmpty(); }, "0201"},
        {"sql empty", [](ListWriter& w) { w.setSQLEmptyString(); }, "030100"},
        {"true", [](ListWriter& w) { w.set(true); }, "030401"},
        {"false", [](ListWriter& w) { w.set(false); }, "0204"},
        {"127", [](ListWriter& w) { w.set(127L); }, "03047F"},
        {"128", [](ListWriter& w) { w.set(128L); }, "04048000"},
        {"-1", [](ListWriter& w) { w.set(-1L); }, "0205"},
        {"int 5", [](ListWriter& w) { w.set(5); }, "030405"},
        {"2^64-1", [](ListWriter& w) { w.set(ULONG_MAX); }, "0205"},
        {"1.0", [](ListWriter& w) { w.set(1.0); }, "0A08000000000000F03F"},
        {"0.0", [](ListWriter& w) { w.set(0.0); }, "0204"},
        {"-0.0", [](ListWriter& w) { w.set(-0.0); }, "0204"},
        {"decimal", [](ListWriter& w) { w.set(int64_t{125}, -2); }, "0406FE7D"},
        {"decimal text", [](ListWriter& w) { w.set("-125", 4, -2); }, "0407FE83"},
        {"bytes", [](ListWriter& w) { w.set(abc, 3); }, "0501616263"},
        {"null bytes", [](ListWriter& w) { w.set(static_cast<const byte*>(nullptr), 3); }, "0201"},
        {"no bytes", [](ListWriter& w) { w.set(abc, 0); }, "0201"},
        {"text", [](ListWriter& w) { w.set("abc"); }, "0501616263"},
        {"text and length", [](ListWriter& w) { w.set("abcd", 3); }, "0501616263"},
        {"string", [](ListWriter& w) { w.set(std::string("abc")); }, "0501616263"},
        {"null text", [](ListWriter& w) { w.set(static_cast<const char*>(nullptr)); }, "0201"},
        {"empty text", [](ListWriter& w) { w.set(std::string()); }, "0201"},
        {"COREF", [](ListWriter& w) { w.set(COREF{"12"}); }, "04193132"},
        {"wide Latin-1", [](ListWriter& w) { w.set(std::wstring(L"\u00E9")); }, "0301E9"},
        {"wide beyond Latin-1", [](ListWriter& w) { w.set(L"\u0100x", 1); }, "04020001"},
        {"wide surrogate pair", [](ListWriter& w) { w.set(std::wstring(L"\U0001F600")); }, "06023DD800DE"},
        {"wide oref", [](ListWriter& w) { w.setAsOref(std::wstring(L"\u0100")); }, "041A0001"},
        {"WOREF", [](ListWriter& w) { w.set(WOREF{L"12"}); }, "04193132"},
        {"null wide", [](ListWriter& w) { w.set(static_cast<const wchar_t*>(nullptr), 2); }, "0201"},
        {"empty wide", [](ListWriter& w) { w.set(std::wstring()); }, "0201"},
        {"UTF-16", [](ListWriter& w) { w.set(std::u16string(u"abc")); }, "0501616263"},
        {"UTF-16 beyond Latin-1", [](ListWriter& w) { w.set(u"\u20AC", 1); }, "0402AC20"},
        {"UOREF", [](ListWriter& w) { w.set(UOREF{u"\u20AC"}); }, "041AAC20"},
        {"number oref", [](ListWriter& w) { w.setAsOref(123ULL); }, "0519313233"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReservingWriter w(Unicode, true);  // compact doubles do not change set(double)
        c.write(w);
        EXPECT_EQ(toHex(w.bytes(), w.getOffset()), c.hex);
    }
}

TEST(ListWriter, FailedWriteLeavesTheOffset) {
    ReservingWriter w(Unicode, false);
    w.set(1L);
    // The bad byte follows two ordinary characters, so a writer that moved its offset while
    // copying would be left beyond 3.
    EXPECT_EQ(errorOf([&] { w.set("ab\xE9"); }), ERROR_ENCODING);
    EXPECT_EQ(w.getOffset(), 3);
    w.set(2L);
    EXPECT_EQ(toHex(w.bytes(), w.getOffset()), "030401" "030402");
}

TEST(ListWriter, WritesVariables) {
    struct Case {
        const char* name;
        Variable* (*make)();
        bool compact;
        const char* hex;
    };
    // Arrays are written flat: the elements follow one another without a header around them, and a
    // null element becomes 0201. Compact doubles have type 08 and drop the low zero bytes of the
    // four-byte float, so 1.0, stored as 00 00 80 3F, shrinks to 80 3F and 0.0 to no payload.
    const Case cases[] = {
        {"none", [] { return Variable::new_none(); }, false, "0201"},
        {"integer", [] { return Variable::new_integer(5L); }, false, "030405"},
        {"compact 0.0", [] { return Variable::new_double(0.0); }, true, "0208"},
        {"compact 1.0", [] { return Variable::new_double(1.0); }, true, "0408803F"},
        {"full 1.0", [] { return Variable::new_double(1.0); }, false, "0A08000000000000F03F"},
        {"decimal", [] { return Variable::new_decimal(125L, -2); }, false, "0406FE7D"},
        {"text", [] { return Variable::new_string("abc"); }, false, "0501616263"},
        {"wide", [] { return Variable::new_string(std::wstring(L"\u0100")); }, false, "04020001"},
        {"array", [] { return Variable::new_array(3, Variable::new_integer(1L), static_cast<Variable*>(nullptr), Variable::new_string("a")); },
         false, "030401" "0201" "030161"},
        {"empty array", [] { return Variable::new_array(0); }, false, ""},
        // An empty object reference keeps its type, as in the item writer.
        {"empty wide oref", [] { return Variable::new_string(true, L"", 0, Variable::COPY_DATA); }, false, "0219"},
        {"empty UTF-16 oref", [] { return Variable::new_string(true, u"", 0, Variable::COPY_DATA); }, false, "0219"},
        {"empty text oref", [] { return Variable::new_string(true, "", 0, Variable::COPY_DATA); }, false, "0219"},
        {"empty wide", [] { return Variable::new_string(std::wstring()); }, false, "0201"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReservingWriter w(Unicode, c.compact);
        std::unique_ptr<Variable> v(c.make());
        w.set(v.get());
        EXPECT_EQ(toHex(w.bytes(), w.getOffset()), c.hex);
    }
    ReservingWriter w(Unicode, false);
    w.set(static_cast<const Variable*>(nullptr));
    EXPECT_EQ(toHex(w.bytes(), w.getOffset()), "0201");
}

TEST(ListWriter, FailingVariableWritesNothing) {
    int host = 0;
    ReservingWriter w(Unicode, false);
    w.set(7L);
    std::unique_ptr<Variable> object(Variable::new_extension_object(&host));
    EXPECT_EQ(errorOf([&] { w.set(object.get()); }), ERROR_UNKNOWN_ARG);
    // An array is written whole or not at all.
    std::unique_ptr<Variable> array(
        Variable::new_array(2, Variable::new_integer(1L), Variable::new_extension_object(&host)));
    // The integer 1 can be encoded before the second element fails, so the writer has to return to
    // the offset it had before the array.
    EXPECT_EQ(errorOf([&] { w.set(*array); }), ERROR_UNKNOWN_ARG);
    EXPECT_EQ(toHex(w.bytes(), w.getOffset()), "030407");
}

// Wide characters above U+FFFF take two units each: reserving the table's
// two bytes a character would overrun a buffer that ends right there.
TEST(ListWriter, WideTextReservesSurrogatePairs) {
    // Each character is one 32-bit wchar_t here, so the string's length is 40 although 80 UTF-16
    // units are written.
    const std::wstring emoji(40, L'\U0001F600');
    for (bool asVariable : {false, true}) {
        SCOPED_TRACE(asVariable);
        // 82 bytes is what two bytes a character and a two-byte header come to, while the item
        // takes 2 + 40 * 4 = 162. A reservation by character count would find room and not grow
        // the buffer.
        ReservingWriter w(nullptr, 2 * 40 + 2, Unicode, false);
        std::unique_ptr<Variable> v(Variable::new_string(emoji));
        if (asVariable)
            w.set(v.get());
        else
            w.set(emoji);
        ASSERT_EQ(w.getOffset(), 2 + 160);
        EXPECT_EQ(toHex(w.bytes(), 6), "A2023DD800DE");
    }
}

TEST(ListWriter, NestsAList) {
    const auto items = fromHex("030401" "0501616263");
    ListRef nested(new TAVOList(items.data(), items.size(), Unicode, false));
    ReservingWriter w(Unicode, false);
    // The eight list bytes become the payload of one ten-byte item of type 01. A list without
    // bytes comes out as the null item 0201.
    w.set(*nested.list);
    ListRef empty(new TAVOList(Unicode, false));
    w.set(*empty.list);
    // No ListRef here: the value takes over the new list's first reference.
    std::unique_ptr<Variable> value(TAVOList::newValue(new TAVOList(items.data(), items.size(), Unicode, false)));
    w.set(value.get());
    EXPECT_EQ(toHex(w.bytes(), w.getOffset()), "0A01030401050161626302010A01030401" "0501616263");

    // Compact doubles may not go into a writer without them.
    ListRef compact(new TAVOList(items.data(), items.size(), Unicode, true));
    const int offset = w.getOffset();
    // The items hold no double at all, so the refusal goes by the list's compact flag and not by
    // its contents.
    EXPECT_EQ(errorOf([&] { w.set(*compact.list); }), ERROR_COMP_DOUBLE);
    EXPECT_EQ(w.getOffset(), offset);
    ReservingWriter compactWriter(Unicode, true);
    compactWriter.set(*compact.list);
    EXPECT_EQ(compactWriter.getOffset(), 10);
}

TEST(ListWriter, EstimateTable) {
    // Bytes reserved per character or byte for text and byte types, and for the whole payload of
    // numbers: a decimal's 9 are eight for the mantissa and one for the scale. The header comes on
    // top, so an integer reserves 8 + 2 = 10. Comparing whole maps makes a type added to the table
    // fail here too.
    const std::map<Variable::Type, size_t> expected = {
        {Variable::NONE, 0},     {Variable::BOOL, 1},           {Variable::INT64, 8},
        {Variable::INTEGER_CCHARS, 1}, {Variable::DOUBLE, 8},   {Variable::DECIMAL, 9},
        {Variable::DECIMAL_CCHARS, 9}, {Variable::BYTES, 1},    {Variable::CCHARS, 1},
        {Variable::CCHARS_OREF, 1}, {Variable::WCHARS, 2},      {Variable::WCHARS_OREF, 2},
        {Variable::UCHARS, 2},   {Variable::UCHARS_OREF, 2},    {Variable::DATE, 1},
        {Variable::TIME, 1},     {Variable::DATETIME, 1},       {Variable::RAWBYTES, 1},
    };
    EXPECT_EQ(ListWriter::estimateSizeMap(), expected);
}

TEST(ListWriter, CompactDoublesApplyOnlyToValues) {
    ReservingWriter w(Unicode, true);
    w.set(0.5);
    EXPECT_EQ(toHex(w.bytes(), w.getOffset()), "0A08000000000000E03F");
}

TEST(ListWriter, MarksTheSavedArgumentByReference) {
    ReservingWriter w(Unicode, false);
    w.set(1L);
    w.save_current_offset();
    w.set(5L);
    // Adds hex 20 to the type byte of the item at the saved offset: 03 04 05 becomes 03 24 05, and
    // the item before it stays as it was.
    w.set_saved_offset_type_as_pass_by_reference();
    EXPECT_EQ(toHex(w.bytes(), w.getOffset()), "030401" "032405");
    // Nothing written since the offset was saved: nothing is marked, and
    // no byte past the list is touched.
    w.save_current_offset();
    w.set_saved_offset_type_as_pass_by_reference();
    EXPECT_EQ(toHex(w.bytes(), w.getOffset()), "030401" "032405");
}

TEST(ListWriter, FixedBufferRefusesWritesWith1043) {
    // The EE filler shows whether a refused write touched the caller's bytes.
    byte fixed[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    ReservingWriter w(fixed, sizeof fixed, Unicode, false);
    EXPECT_EQ(errorOf([&] { w.setUndefined(); }), ERROR_MEMORY_NREALLOC);
    EXPECT_EQ(errorOf([&] { w.set(1L); }), ERROR_MEMORY_NREALLOC);
    EXPECT_EQ(toHex(fixed, 8), "EEEEEEEEEEEEEEEE");
    w.clear();
    // Room is reserved by estimate: an integer reserves 10 bytes, so even a
    // three-byte one does not fit eight.
    EXPECT_EQ(errorOf([&] { w.set(1L); }), ERROR_MEMORY_NREALLOC);
    EXPECT_EQ(w.getOffset(), 0);
    // An undefined item reserves just its one byte, so eight of them fill the buffer exactly and
    // the ninth is refused.
    for (int i = 0; i < 8; ++i) w.setUndefined();
    EXPECT_EQ(errorOf([&] { w.setUndefined(); }), ERROR_MEMORY_NREALLOC);
    EXPECT_EQ(w.getOffset(), 8);
    EXPECT_EQ(toHex(fixed, 8), "0101010101010101");
}

TEST(ListWriter, EmptyWriterGrowsToWhatItWrites) {
    ReservingWriter w(nullptr, 0, Unicode, false);
    EXPECT_EQ(w.getBufferSize(), 0u);
    w.setUndefined();
    EXPECT_EQ(w.getBufferSize(), 1u);
    w.set(int64_t{1} << 40);
    // The integer reserves 10 bytes at offset 1, hence at least 11. The item itself takes eight,
    // as 2^40 needs six payload bytes.
    EXPECT_GE(w.getBufferSize(), 11u);
    EXPECT_EQ(toHex(w.bytes(), w.getOffset()), "01" "0804000000000001");
}

// An encoded list nested as one item must reserve its header as well as its
// bytes: here the bytes alone would fit the buffer exactly and the item
// would overrun it by its header (ASan reports the overrun).
TEST(ListWriter, NestedListReservesItsHeader) {
    struct Case {
        size_t payload;
        size_t header;
    };
    // The payloads reach the three header sizes: the type byte plus one, three or seven length
    // bytes.
    for (const Case c : {Case{54, 2}, Case{300, 4}, Case{70000, 8}}) {
        SCOPED_TRACE(c.payload);
        // After ten one-byte items the room left equals the payload exactly.
        const size_t capacity = 10 + c.payload;
        std::vector<byte> inner(c.payload, 0x01);  // a list of undefined items
        ListRef list(new TAVOList(inner.data(), inner.size(), Unicode, false));
        // The ListRef and the value each release one reference, so the list needs a second one
        // before newValue takes it.
        list.list->increment_reference_count();
        std::unique_ptr<Variable> value(TAVOList::newValue(list.list));
        for (int form = 0; form < 3; ++form) {
            SCOPED_TRACE(form);
            ReservingWriter w(nullptr, capacity, Unicode, false);
            for (int i = 0; i < 10; ++i) w.setUndefined();
            if (form == 0)
                w.set(inner.data(), inner.size());
            else if (form == 1)
                w.set(*list.list);
            else
                w.set(value.get());
            // Growth proves that the header was counted, even where an overrun would go unnoticed.
            EXPECT_GT(w.getBufferSize(), capacity);
            ASSERT_EQ(static_cast<size_t>(w.getOffset()), 10 + c.header + c.payload);
            EXPECT_EQ(w.bytes()[10 + c.header], 0x01);
            EXPECT_EQ(w.bytes()[10 + c.header - 1], 0x01);  // the type byte
        }
    }
}
