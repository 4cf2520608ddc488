// TAVOList: the bytes that building, adding, replacing and removing leave
// behind, the rule that a failing edit changes nothing, and a long random
// run of edits checked against a model of encoded items.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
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
using zorvo_test::fromHex;
using zorvo_test::toHex;

namespace {

using Owned = std::unique_ptr<Variable>;

// A list's reference is dropped like the host drops it.
struct ListDeleter {
    // A new list starts with a count of one, held by the unique_ptr. Giving that reference back,
    // instead of deleting the list, respects other references that may still exist.
    void operator()(TAVOList* list) const { list->decrement_reference_count(); }
};
using List = std::unique_ptr<TAVOList, ListDeleter>;

List newList(TAVOLocale locale = Unicode, bool compact = false) { return List(new TAVOList(locale, compact)); }

// Builds a list from hex text. The constructor walks the item lengths and throws ERROR_NOT_LIST
// when they do not add up, which MalformedLengthsAreNotALists relies on.
List fromBytes(const std::string& hex) {
    const auto bytes = fromHex(hex);
    return List(new TAVOList(bytes.data(), bytes.size(), Unicode, false));
}

// getBuffer hands out an array that the caller must free, hence the unique_ptr. It is null for a
// list that never held anything, and that case reads as empty text here.
std::string bytesOf(const TAVOList& list) {
    std::unique_ptr<byte[]> copy(list.getBuffer());
    return copy == nullptr ? std::string() : toHex(copy.get(), list.size());
}

// A value with no item form.
Owned hostObject() {
    // Only the address matters; being static, the object outlives any Variable that holds it.
    static int object;
    return Owned(Variable::new_extension_object(&object));
}

}  // namespace

TEST(TAVOListBuild, NewListIsEmpty) {
    auto list = newList();
    EXPECT_EQ(list->count(), 0u);
    EXPECT_EQ(list->size(), 0u);
    EXPECT_EQ(list->getBuffer(), nullptr);
    EXPECT_EQ(list->reference_count(), 1);
}

TEST(TAVOListBuild, EstimateTableLeavesOutDateAndTime) {
    const std::map<Variable::Type, size_t> expected = {
        {Variable::NONE, 0},           {Variable::BOOL, 1},        {Variable::INT64, 8},
        {Variable::INTEGER_CCHARS, 1}, {Variable::DOUBLE, 8},      {Variable::DECIMAL, 9},
        {Variable::DECIMAL_CCHARS, 9}, {Variable::BYTES, 1},       {Variable::CCHARS, 1},
        {Variable::CCHARS_OREF, 1},    {Variable::WCHARS, 2},      {Variable::WCHARS_OREF, 2},
        {Variable::UCHARS, 2},         {Variable::UCHARS_OREF, 2}, {Variable::RAWBYTES, 1},
    };
    // Comparing whole maps also catches an extra entry, so a date or time type added to the table
    // fails here.
    EXPECT_EQ(TAVOList::estimateSizeMap(), expected);
}

TEST(TAVOListBuild, FromBytesRecordsEveryItem) {
    // An item starts with a length byte that counts itself, then a type byte and the payload: 03
    // 04 01 is the integer 1. A length of 1 has no type and is undefined; 02 01 is null. A length
    // byte of 0 announces a 16-bit length, low byte first, and if that is 0 too, a 32-bit one.
    // These longer lengths count the type byte and the payload but not the header.
    struct Case {
        const char* hex;
        size_t count;
    } cases[] = {
        {"030401020101", 3},                   // 1, null, undefined
        {"", 0},
        {"01", 1},
        {"00040001414243", 1},                 // 16-bit length form, 3-byte payload
        {"0000000400000001414243", 1},         // 32-bit length form
        {"0801030402030403" "0204", 2},        // a nested list, then 0
    };
    for (const auto& c : cases) {
        auto list = fromBytes(c.hex);
        EXPECT_EQ(list->count(), c.count) << c.hex;
        EXPECT_EQ(bytesOf(*list), c.hex) << c.hex;
        EXPECT_EQ(list->size(), std::string(c.hex).size() / 2) << c.hex;
    }
    auto fromNull = List(new TAVOList(nullptr, 12, Unicode, false));
    EXPECT_EQ(fromNull->count(), 0u);
}

TEST(TAVOListBuild, MalformedLengthsAreNotALists) {
    // "0304" promises three bytes and has two, "FF01" promises 255 and has two, and "000500"
    // promises five bytes behind a three-byte header with nothing there.
    const char* cases[] = {
        "0304",              // truncated payload
        "030401" "05",       // the second item runs past the end
        "00",                // a long header cut short
        "000500",            // 16-bit length past the end
        "00000000000000",    // 32-bit length of 0: would loop
        "0000000000FFFFFF7F",  // 32-bit length far past the end
        "FF01",
    };
    for (const char* hex : cases)
        EXPECT_EQ(errorOf([&] { fromBytes(hex); }), ERROR_NOT_LIST) << hex;
}

TEST(TAVOListWrite, AddAppendsEachKind) {
    struct Case {
        const char* name;
        Variable* value;  // owned by the table below
        const char* hex;
        size_t count;
    };
    const int64_t large = 1000000;
    // 1000000 is 0F4240 in hex and is stored low byte first as 40 42 0F. U+0100 does not fit one
    // byte and takes the two-byte text type 02. A date is written as its text, and an array puts
    // in one item per element, so an empty one adds nothing.
    Case cases[] = {
        {"integers", nullptr, "030401030402", 2},
        {"none", Variable::new_none(), "01", 1},
        {"null pointer", nullptr, "0201", 1},
        {"text", Variable::new_string("abc"), "0501616263", 1},
        {"wide text", Variable::new_string(std::wstring(L"\u0100")), "04020001", 1},
        {"large", Variable::new_integer(large), "050440420F", 1},
        {"array", Variable::new_array(3, Variable::new_none(), nullptr, Variable::new_integer(5)), "010201030405", 3},
        {"empty array", Variable::new_array(0), "", 0},
        {"date", Variable::new_date_COPY("2024-01-02"), "0C01323032342D30312D3032", 1},
    };
    for (auto& c : cases) {
        // The owner frees the row's value at the end of the round; c.value stays usable as a plain
        // pointer until then. Null rows are fine, since unique_ptr ignores null.
        Owned owner(c.value);
        auto list = newList();
        // This row needs two separate add calls, while the table holds one value per row, so its
        // values are made here.
        if (std::string(c.name) == "integers") {
            Owned one(Variable::new_integer(1)), two(Variable::new_integer(2));
            list->add(one.get());
            list->add(two.get());
        } else {
            list->add(c.value);
        }
        EXPECT_EQ(bytesOf(*list), c.hex) << c.name;
        EXPECT_EQ(list->count(), c.count) << c.name;
    }

    auto special = newList();
    // Null and empty share the encoding 02 01; only undefined, a bare 01, can be told apart
    // afterwards.
    special->addNull();
    special->addEmpty();
    special->addUndefined();
    EXPECT_EQ(bytesOf(*special), "0201020101");
    EXPECT_EQ(special->count(), 3u);
}

TEST(TAVOListWrite, NestedListsAreOneItem) {
    auto inner = newList();
    Owned two(Variable::new_integer(2)), three(Variable::new_integer(3));
    inner->add(two.get());
    inner->add(three.get());
    auto outer = newList();
    // The inner list's six bytes become the payload of one item of type 01, so the length byte is
    // 6 + 2 = 8 and the count grows by one, not by two.
    Owned nested(Variable::new_tavolist(inner.get()));
    outer->add(nested.get());
    EXPECT_EQ(bytesOf(*outer), "0801030402030403");
    EXPECT_EQ(outer->count(), 1u);

    // A list nested into itself takes the bytes it had before the call.
    Owned self(Variable::new_tavolist(outer.get()));
    // The source is the very buffer that add extends. The new item must hold the eight old bytes,
    // giving length 0A, and must not include any part of itself.
    outer->add(self.get());
    EXPECT_EQ(bytesOf(*outer), "0801030402030403" "0A010801030402030403");

    auto empty = newList();
    Owned emptyValue(Variable::new_tavolist(empty.get()));
    // An empty list has no payload, so as an item it is the same 02 01 as null.
    outer->set(1, emptyValue.get());
    EXPECT_EQ(bytesOf(*outer), "0201" "0A010801030402030403");
}

TEST(TAVOListWrite, SetReplacesPadsAndSplices) {
    auto list = fromBytes("030401030402");
    Owned seven(Variable::new_integer(7));
    // The list has two items, so positions 3 and 4 are filled with undefined before the 7 goes in
    // at 5.
    list->set(5, seven.get());
    EXPECT_EQ(bytesOf(*list), "0304010304020101030407");
    EXPECT_EQ(list->count(), 5u);

    // Replacing by a longer, a shorter and a multi-item value keeps the
    // offsets of everything behind it right: the last edit lands on item 5.
    Owned text(Variable::new_string("hello"));
    list->set(1, text.get());
    EXPECT_EQ(bytesOf(*list), "070168656C6C6F" "030402" "0101" "030407");
    Owned pair(Variable::new_array(2, Variable::new_integer(8), Variable::new_integer(9)));
    // One position receives two items, so the old items 3 to 5 move to 4 to 6 and the count
    // becomes 6.
    list->set(2, pair.get());
    EXPECT_EQ(list->count(), 6u);
    // Item 3 is now the 9 from the array and item 6 is the 7 written at the start. Both edits hit
    // the right bytes only if the splice renumbered the items behind it.
    list->setNull(3);
    list->setUndefined(6);
    EXPECT_EQ(bytesOf(*list), "070168656C6C6F" "030408" "0201" "0101" "01");
    // With six items, position 7 is padded with undefined and position 8 takes the null.
    list->setEmpty(8);
    EXPECT_EQ(bytesOf(*list), "070168656C6C6F" "030408" "0201" "0101" "01" "01" "0201");
    EXPECT_EQ(list->count(), 8u);

    // An empty array in place of an item leaves nothing there; an array in
    // place of the last item appends its elements.
    Owned nothing(Variable::new_array(0));
    // The items behind close up by one position, which leaves seven; the next set on 7 therefore
    // replaces the trailing null and does not append.
    list->set(1, nothing.get());
    EXPECT_EQ(bytesOf(*list), "030408" "0201" "0101" "01" "01" "0201");
    list->set(7, pair.get());
    EXPECT_EQ(bytesOf(*list), "030408" "0201" "0101" "01" "01" "030408" "030409");
    EXPECT_EQ(list->count(), 8u);
}

TEST(TAVOListWrite, RemoveClosesTheGap) {
    auto list = fromBytes("030401030402030403");
    EXPECT_TRUE(list->remove(1));
    Owned x(Variable::new_string("x"));
    list->add(x.get());
    EXPECT_EQ(bytesOf(*list), "030402030403" "030178");
    EXPECT_EQ(list->count(), 3u);
    // The last item is where the offsets say: replace it.
    Owned y(Variable::new_string("yy"));
    list->set(3, y.get());
    EXPECT_EQ(bytesOf(*list), "030402030403" "04017979");

    // An index outside the list makes remove return false, where set and get throw
    // ERROR_WRONG_INDEX for 0 or less. 4 is one past the last item.
    for (int index : {4, 0, -1}) {
        EXPECT_FALSE(list->remove(index)) << index;
        EXPECT_EQ(bytesOf(*list), "030402030403" "04017979");
    }
    // Removal runs from the back, so the remaining indexes keep their meaning.
    EXPECT_TRUE(list->remove(3));
    EXPECT_TRUE(list->remove(2));
    EXPECT_TRUE(list->remove(1));
    EXPECT_FALSE(list->remove(1));
    EXPECT_EQ(list->count(), 0u);
    EXPECT_EQ(list->size(), 0u);
}

TEST(TAVOListWrite, LongItemsUseTheLongHeaders) {
    auto list = newList();
    // Type byte and payload make 70001 bytes, too many for 16 bits, so the 32-bit length is used:
    // 70001 is 11171 in hex, stored as 71 11 01 00. Its header takes eight bytes including the
    // type, which gives the total checked below.
    std::vector<byte> payload(70000, 0x41);
    Owned big(Variable::new_bytes_COPY(payload.data(), payload.size()));
    list->add(big.get());
    Owned one(Variable::new_integer(1));
    list->add(one.get());
    EXPECT_EQ(list->size(), 70000u + 8 + 3);
    EXPECT_EQ(bytesOf(*list).substr(0, 16), "0000007111010001");
    // The replacement is 70005 bytes shorter, so the item behind it has to move forward by that
    // much.
    list->set(1, one.get());
    EXPECT_EQ(bytesOf(*list), "030401030401");
}

TEST(TAVOListWrite, FailingEditsChangeNothing) {
    auto list = fromBytes("030401030402");
    auto compact = newList(Unicode, true);
    Owned compactValue(Variable::new_tavolist(compact.get()));
    auto object = hostObject();
    // The good element comes before the bad one, so an encoder that wrote straight into the list
    // would leave 030405 behind, and the byte check would notice.
    Owned mixed(Variable::new_array(2, Variable::new_integer(5), hostObject().release()));
    // A high surrogate without its partner has no valid encoding. The array has no terminator
    // either, so the length is passed along.
    const wchar_t lone[] = {0xD800};
    Owned badText(Variable::new_string(lone, 1));
    Owned five(Variable::new_integer(5));

    // The edits capture the list and the values by reference, so those are declared before the
    // table and live until it is done.
    struct Case {
        const char* name;
        std::function<void()> edit;
        ErrorCode code;
    } cases[] = {
        {"add object", [&] { list->add(object.get()); }, ERROR_UNKNOWN_ARG},
        {"add array with an object", [&] { list->add(mixed.get()); }, ERROR_UNKNOWN_ARG},
        {"add compact list", [&] { list->add(compactValue.get()); }, ERROR_COMP_DOUBLE},
        {"add bad surrogates", [&] { list->add(badText.get()); }, ERROR_ENCODING},
        {"set object", [&] { list->set(1, object.get()); }, ERROR_UNKNOWN_ARG},
        {"set array with an object", [&] { list->set(2, mixed.get()); }, ERROR_UNKNOWN_ARG},
        {"set past the end", [&] { list->set(9, object.get()); }, ERROR_UNKNOWN_ARG},
        {"set index 0", [&] { list->set(0, five.get()); }, ERROR_WRONG_INDEX},
        {"setNull index -3", [&] { list->setNull(-3); }, ERROR_WRONG_INDEX},
        {"setUndefined index 0", [&] { list->setUndefined(0); }, ERROR_WRONG_INDEX},
    };
    // All rows edit the same list one after another. "set past the end" also shows that the
    // padding for positions 3 to 8 is not left behind when the value itself is refused.
    for (auto& c : cases) {
        EXPECT_EQ(errorOf(c.edit), c.code) << c.name;
        EXPECT_EQ(bytesOf(*list), "030401030402") << c.name;
        EXPECT_EQ(list->count(), 2u) << c.name;
    }
    // The offsets are intact too: an edit of the last item lands on it.
    list->set(2, five.get());
    EXPECT_EQ(bytesOf(*list), "030401030405");
}

TEST(TAVOListWrite, SetIndexErrorNamesTheIndex) {
    auto list = newList();
    try {
        list->setNull(0);
        // Without this line the test would pass with nothing checked if setNull(0) did not throw.
        FAIL();
    } catch (const CoreException& e) {
        EXPECT_NE(e.wwhat().find(L"Index in getItem"), std::wstring::npos);
    }
}

TEST(TAVOListCopy, CopiesAreIndependentAndEqual) {
    auto list = fromBytes("030401030402");
    List copy(new TAVOList(*list));
    EXPECT_TRUE(copy->equals(list.get()));
    EXPECT_TRUE(*copy == *list);
    // The count belongs to the object and is not copied, so the copy starts with one reference of
    // its own for its List to give back.
    EXPECT_EQ(copy->reference_count(), 1);
    copy->remove(1);
    EXPECT_FALSE(copy->equals(list.get()));
    EXPECT_EQ(bytesOf(*list), "030401030402");
    Owned three(Variable::new_integer(3));
    copy->add(three.get());
    EXPECT_EQ(bytesOf(*copy), "030402030403");

    // The temporary source list lives until the end of this statement, long enough to be copied.
    // Its buffer is null, and the copy must still accept an add.
    List emptyCopy(new TAVOList(*newList()));
    EXPECT_EQ(emptyCopy->getBuffer(), nullptr);
    emptyCopy->add(three.get());
    EXPECT_EQ(bytesOf(*emptyCopy), "030403");
}

TEST(TAVOListCompare, EqualityIsByteEquality) {
    EXPECT_TRUE(*fromBytes("030401") == *fromBytes("030401"));
    // Both lists hold the number 1, but in one and in two payload bytes. Comparison does not
    // decode, so they are unequal.
    EXPECT_FALSE(*fromBytes("030401") == *fromBytes("04040100"));  // 1 in two bytes
    EXPECT_FALSE(*fromBytes("0201") == *fromBytes("01"));
    EXPECT_TRUE(*newList() == *fromBytes(""));
    EXPECT_FALSE(newList()->equals(nullptr));
}

TEST(TAVOListWrite, ClearEmptiesAndStaysUsable) {
    auto list = fromBytes("030401030402");
    TAVOList& same = list->clear();
    EXPECT_EQ(&same, list.get());
    EXPECT_EQ(list->count(), 0u);
    EXPECT_EQ(list->size(), 0u);
    std::unique_ptr<byte[]> copy(list->getBuffer());
    // After clear the buffer is an array of size 0 rather than null, unlike that of a new list.
    // bytesOf treats both as empty, so the difference is checked here.
    EXPECT_NE(copy, nullptr);
    Owned one(Variable::new_integer(1));
    list->add(one.get());
    EXPECT_EQ(bytesOf(*list), "030401");
}

// Random adds, sets and removes against a model that keeps each item's
// encoding; after every step the list's bytes must be the items joined.
TEST(TAVOListModel, RandomEditsMatchTheModel) {
    // The fixed seed repeats the same edits, so the step number in a failure message is enough to
    // find the case again.
    std::mt19937 random(20261219);
    // Both bounds are inclusive.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };

    // A random value and its encoding, worked out independently here.
    auto makeValue = [&](std::string& hex) -> Variable* {
        switch (pick(0, 4)) {
        case 0: {
            const int v = pick(0, 127);
            // Zero has no payload byte at all. For the others the first byte of the int is its
            // value on a little-endian machine, as v stays below 128.
            hex = v == 0 ? "0204" : "0304" + toHex(reinterpret_cast<const byte*>(&v), 1);
            return Variable::new_integer(v);
        }
        case 1: {
            std::string text(static_cast<size_t>(pick(0, 300)), 'a');
            for (auto& ch : text) ch = static_cast<char>('a' + pick(0, 25));
            if (text.empty()) {
                hex = "0201";
            } else if (text.size() <= 253) {
                const byte header[] = {static_cast<byte>(text.size() + 2), 1};
                hex = toHex(header, 2) + toHex(reinterpret_cast<const byte*>(text.data()), text.size());
            } else {
                // The 16-bit length counts the type byte and the text only, so 254 characters give
                // 255, not 258.
                const uint16_t n = static_cast<uint16_t>(text.size() + 1);
                const byte header[] = {0, static_cast<byte>(n), static_cast<byte>(n >> 8), 1};
                hex = toHex(header, 4) + toHex(reinterpret_cast<const byte*>(text.data()), text.size());
            }
            return Variable::new_string(text);
        }
        case 2:
            hex = "01";
            return Variable::new_none();
        case 3:
            hex = "0201";
            return nullptr;
        default:
            // Minus one needs no payload either: type 05 alone stands for it.
            hex = "0205";
            return Variable::new_integer(-1);
        }
    };

    std::vector<std::string> model;
    auto list = newList();
    for (int step = 0; step < 3000; ++step) {
        // Four in ten steps add, four set and two remove, so the list tends to grow while each
        // kind of edit keeps occurring.
        const int op = pick(0, 9);
        std::string hex;
        if (op < 4) {
            Owned value(makeValue(hex));
            list->add(value.get());
            model.push_back(hex);
        } else if (op < 8) {
            // The index may lie up to three past the last item, which pads up to two undefined
            // items before the value.
            const int index = pick(1, static_cast<int>(model.size()) + 3);
            Owned value(makeValue(hex));
            list->set(index, value.get());
            while (model.size() < static_cast<size_t>(index)) model.push_back("01");
            // The loop above has also pushed an entry for the position itself, which is
            // overwritten here.
            model[static_cast<size_t>(index) - 1] = hex;
        } else {
            // The range includes 0 and one past the end, so refused removals are part of the run
            // as well.
            const int index = pick(0, static_cast<int>(model.size()) + 1);
            const bool removed = index >= 1 && static_cast<size_t>(index) <= model.size();
            ASSERT_EQ(list->remove(index), removed) << "step " << step;
            if (removed) model.erase(model.begin() + (index - 1));
        }
        std::string joined;
        for (const auto& item : model) joined += item;
        // ASSERT stops at the first difference; after it the list and the model would disagree at
        // nearly every step and bury the cause.
        ASSERT_EQ(list->count(), model.size()) << "step " << step;
        ASSERT_EQ(bytesOf(*list), joined) << "step " << step;
        // Edits keep offsets up to date step by step, while the constructor finds them by walking
        // the bytes, so equal counts tie the two ways together.
        if (step % 500 == 0) {
            // The byte constructor finds the same items.
            auto bytes = fromHex(joined);
            TAVOList rebuilt(bytes.data(), bytes.size(), Unicode, false);
            ASSERT_EQ(rebuilt.count(), model.size());
        }
    }
}

TEST(TAVOListRead, GetDecodesByPosition) {
    auto list = fromBytes("030401030402" "0501616263");
    Owned two(list->get(2, NULLABLE_INTEGER));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->get_type(), Variable::INT64);
    EXPECT_EQ(two->get_int64(), 2);
    Owned text(list->get(3, NULLABLE_STRING));
    EXPECT_TRUE(text->equals("abc"));
    // A position outside the list is an error for reading, not a null value. The result is wrapped
    // in Owned so that a value returned by mistake would be freed.
    for (int index : {0, 4, -1})
        EXPECT_EQ(errorOf([&] { Owned(list->get(index, NULLABLE_INTEGER)); }), ERROR_WRONG_INDEX) << index;
    EXPECT_EQ(errorOf([&] { Owned(newList()->get(1, NULLABLE_INTEGER)); }), ERROR_WRONG_INDEX);
}

TEST(TAVOListRead, GetOutlivesLaterEditsWithBorrowingOn) {
    CoreOption::set_BORROW_BUFFER_ELEMENTS(true);
    auto list = fromBytes("0501616263");
    Owned text(list->get(1, NULLABLE_STRING));
    Owned filler(Variable::new_string(std::string(500, 'z')));
    // Each filler takes 504 bytes, so the twenty adds bring about 10,000 bytes to a list that
    // began with five.
    for (int i = 0; i < 20; ++i) list->add(filler.get());  // the buffer moves
    // Overwrites the item that text was read from, so a value still pointing into the list would
    // no longer read "abc".
    list->set(1, filler.get());
    // The option is global and is switched back before the checks so that later tests run without
    // borrowing.
    CoreOption::set_BORROW_BUFFER_ELEMENTS(false);
    EXPECT_TRUE(text->m_bOwnsBuffer);
    EXPECT_TRUE(text->equals("abc"));
}

TEST(TAVOListRead, ToStringPrintsItemsAndNestedLists) {
    // A payload of type 01 prints as a nested list when its bytes walk as one, otherwise as text:
    // 6B would be a length of 107 and runs past the end, so it prints as k. Undefined and null
    // both print as "". In 04 06 80 01 the byte 80 is a signed exponent of -128 and 01 the
    // mantissa.
    struct Case {
        const char* hex;
        const wchar_t* text;
    } cases[] = {
        {"", L"$lb()"},
        {"030401020101", L"$lb(1,\"\",\"\")"},
        {"030401" "0501616263" "0201", L"$lb(1,abc,\"\")"},
        {"030401" "0801030402030403", L"$lb(1,$lb(2,3))"},
        {"0401" "0204", L"$lb($lb(0))"},
        {"04068001", L"$lb(decimal(1E-128))"},
        {"0A08000000000000F83F", L"$lb(1.5)"},
        {"0602" "41004200", L"$lb(AB)"},
        {"03016B", L"$lb(k)"},  // a lone byte that is no list is text
        {"080104048000" "0201", L"$lb($lb(128,\"\"))"},
    };
    for (const auto& c : cases) EXPECT_EQ(fromBytes(c.hex)->toString(), c.text) << c.hex;
}

TEST(TAVOListRead, DeepNestingPrintsAsTextBeyondTheCap) {
    // 5000 levels of a list holding only the next one: printing must neither
    // recurse that deep nor take quadratic time.
    std::vector<byte> bytes = {0x03, 0x04, 0x01};
    // Each round makes the bytes so far the payload of a new item. A header adds at most four
    // bytes, so the total stays below 20,004 and the 16-bit length is enough.
    for (int level = 0; level < 5000; ++level) {
        const size_t n = bytes.size();
        std::vector<byte> wrapped;
        if (n <= 253) {
            wrapped = {static_cast<byte>(n + 2), 0x01};
        } else {
            wrapped = {0, static_cast<byte>((n + 1) & 0xFF), static_cast<byte>((n + 1) >> 8), 0x01};
        }
        wrapped.insert(wrapped.end(), bytes.begin(), bytes.end());
        bytes.swap(wrapped);
    }
    TAVOList list(bytes.data(), bytes.size(), Unicode, false);
    const std::wstring text = list.toString();
    std::wstring opening;
    // The outer list and 32 nested levels print as lists. Whatever lies deeper comes out as text,
    // so no further "$lb(" may follow.
    for (int i = 0; i < 33; ++i) opening += L"$lb(";
    EXPECT_EQ(text.compare(0, opening.size(), opening), 0);
    EXPECT_EQ(text.find(L"$lb(", opening.size()), std::wstring::npos);
    EXPECT_EQ(text.back(), L')');
}

// Arbitrary bytes either are refused as a list or give a list whose every
// read fails cleanly; never an overread (the sanitizer build checks) or a hang.
TEST(TAVOListRead, ArbitraryBytesFailCleanly) {
    std::mt19937 random(7);
    int lists = 0;
    for (int round = 0; round < 20000; ++round) {
        // Mostly small length bytes, so that many inputs walk as lists.
        std::vector<byte> bytes(random() % 24);
        // A third of the bytes take any value and the rest stay below 12; fully random lengths
        // would mostly run past these short inputs.
        for (auto& b : bytes) b = random() % 3 == 0 ? static_cast<byte>(random()) : static_cast<byte>(random() % 12);
        std::unique_ptr<TAVOList> list;
        try {
            list.reset(new TAVOList(bytes.data(), bytes.size(), Unicode, false));
        } catch (const CoreException& e) {
            // Refusal is fine, but only with this error code.
            ASSERT_EQ(e.code(), ERROR_NOT_LIST);
            continue;
        }
        ++lists;
        try {
            list->toString();
        } catch (const CoreException&) {
        }
        for (int index = 1; index <= static_cast<int>(list->count()); ++index) {
            // Tries each item with the type numbers 0 to 20, whatever its real type, so mismatched
            // reads are covered too. Each get has its own try, so one refusal does not skip the
            // rest.
            for (int type = 0; type <= 20; ++type) {
                try {
                    Owned(list->get(index, static_cast<MetaType>(type)));
                } catch (const CoreException&) {
                }
            }
        }
    }
    // Keeps the test from passing idly: if the constructor refused nearly everything, the reads
    // above would hardly run.
    EXPECT_GT(lists, 1000);
}
