// The list operations of the exported interface through the shared library:
// every operation code, the creation arguments, the argument checks and the
// rule that a successful call leaves the last-error record alone.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ExpectFailure.h"
#include "HexText.h"
#include "zorvocore/zorvocore.h"

using namespace zorvo;
using enum zorvo::TAVOListCode;
using exported_test::expectFailure;
using exported_test::Owned;
using zorvo_test::fromHex;
using zorvo_test::toHex;

namespace {

// The exported call takes the type before the index; here it comes last, so that calls can leave
// it out. Arguments are only borrowed: callers pass the get() of temporaries, which die when the
// statement ends. The result belongs to the caller, who puts it in an Owned or hands it to
// expectFailure.
Variable* run(TAVOListCode code, CoreObject* list, Variable* index = nullptr, Variable* args = nullptr,
              MetaType type = NULLABLE_VARIANT) {
    return zorvocore_executeTAVOList(code, list, type, index, args);
}

// A list made through NEW, and its handle.
struct ListHandle {
    // A failed NEW leaves the value null and get() then gives null too, so a test can check the
    // handle with an ASSERT. The pointer is valid only while this struct lives, since the value
    // holds the list's reference.
    explicit ListHandle(Variable* args = nullptr) : value(run(NEW, nullptr, nullptr, args)) {}
    CoreObject* get() const { return value != nullptr ? value->get_core_object() : nullptr; }
    Owned value;
};

Owned integer(long v) { return Owned(Variable::new_integer(v)); }

Owned bytesValue(const std::string& hex) {
    const auto bytes = fromHex(hex);
    return Owned(Variable::new_bytes_COPY(bytes.data(), bytes.size()));
}

// A failed GET_BUFFER gives "?", which no hex text equals; an empty string would pass for the
// buffer of an empty list.
std::string bufferOf(CoreObject* list) {
    Owned buffer(run(GET_BUFFER, list));
    EXPECT_NE(buffer, nullptr);
    if (buffer == nullptr) return "?";
    EXPECT_EQ(buffer->get_type(), Variable::BYTES);
    return toHex(buffer->get_bytes(), buffer->get_length());
}

int64_t numberOf(TAVOListCode code, CoreObject* list) {
    Owned result(run(code, list));
    EXPECT_NE(result, nullptr);
    return result != nullptr ? result->get_int64() : -1;
}

// The hex of a list item of `type` around the payload `payloadHex`.
std::string itemHex(const std::string& type, const std::string& payloadHex) {
    const size_t len = payloadHex.size() / 2;
    char header[48];
    // The short length byte counts itself, the type and the payload, so 253 payload bytes are the
    // most that fit: 253 + 2 = FF. Longer items start with 00 and a two-byte length, low byte
    // first, of type and payload only: for 986 bytes 987 = 03DB gives 00DB03, and the item takes 3
    // + 1 + 986 = 990 bytes. The payload must stay below 65535 bytes, or the high part outgrows
    // its two digits.
    if (len <= 253)
        std::snprintf(header, sizeof header, "%02zX", len + 2);
    else
        std::snprintf(header, sizeof header, "00%02zX%02zX", (len + 1) & 0xFF, (len + 1) >> 8);
    return header + type + payloadHex;
}

}  // namespace

TEST(ExportedList, NewListIsEmptyUnicodeWithoutCompactDoubles) {
    ListHandle list;
    ASSERT_NE(list.get(), nullptr);
    EXPECT_EQ(list.value->get_type(), Variable::TAVOLIST);
    EXPECT_EQ(numberOf(LOCALE, list.get()), 0);
    EXPECT_EQ(numberOf(COMPACT_DOUBLE, list.get()), 0);
    EXPECT_EQ(numberOf(COUNT, list.get()), 0);
    EXPECT_EQ(numberOf(SIZE, list.get()), 0);
    EXPECT_EQ(bufferOf(list.get()), "");
    Owned text(run(TO_STRING, list.get()));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->get_type(), Variable::WCHARS);
    EXPECT_EQ(text->get_wstring(), L"$lb()");
}

TEST(ExportedList, EditsReadsAndCompares) {
    ListHandle list;
    Owned none(run(ADD, list.get(), nullptr, integer(1).get()));
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->is_none());
    Owned(run(ADD, list.get(), nullptr, integer(2).get()));
    // Each integer item is length 03, type 04 and one value byte, so SIZE counts 6 bytes where
    // COUNT would say 2.
    EXPECT_EQ(bufferOf(list.get()), "030401030402");
    EXPECT_EQ(numberOf(SIZE, list.get()), 6);

    Owned second(run(GET, list.get(), integer(2).get(), nullptr, NULLABLE_INTEGER));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->get_type(), Variable::INT64);
    EXPECT_EQ(second->get_int64(), 2);

    // Setting position 5 of a two-item list fills positions 3 and 4 with the one-byte item 01
    // before adding 030407, which makes five items in 6 + 2 + 3 = 11 bytes.
    Owned set(run(SET, list.get(), integer(5).get(), integer(7).get()));
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(bufferOf(list.get()), "0304010304020101030407");
    EXPECT_EQ(numberOf(COUNT, list.get()), 5);

    // Taking out position 3 drops one filler byte and moves the 7 to position 4. The filler that
    // is left shows as "" in the text form below.
    Owned removed(run(REMOVE, list.get(), integer(3).get()));
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(bufferOf(list.get()), "03040103040201030407");

    Owned text(run(TO_STRING, list.get()));
    EXPECT_EQ(text->get_wstring(), L"$lb(1,2,\"\",7)");

    Owned bytes(bytesValue("03040103040201030407"));
    Owned args(Variable::new_array(3, bytes->make_clone_COPY(), nullptr, nullptr));
    ListHandle same(args.get());
    Owned equal(run(EQUALS, list.get(), nullptr, same.value.get()));
    ASSERT_NE(equal, nullptr);
    EXPECT_EQ(equal->get_type(), Variable::BOOL);
    EXPECT_EQ(equal->get_int64(), 1);

    Owned cleared(run(CLEAR, list.get()));
    ASSERT_NE(cleared, nullptr);
    EXPECT_EQ(numberOf(COUNT, list.get()), 0);
    Owned unequal(run(EQUALS, list.get(), nullptr, same.value.get()));
    EXPECT_EQ(unequal->get_int64(), 0);
}

// Wide text above U+FFFF goes out as surrogate pairs, four bytes a
// character: the list makes that much room however the text reaches it (a
// new list, a list about to fill its buffer, an array element, a
// replacement, a position beyond the count). Under the sanitizers a short
// reservation is a heap overflow.
TEST(ExportedList, AstralTextFitsTheRoomTheListMakes) {
    auto emoji = [](size_t n) { return Owned(Variable::new_string(std::wstring(n, L'\U0001F600'))); };
    // U+1F600 is the surrogate pair D83D DE00, written low byte first as 3DD800DE. Ten characters
    // make 40 payload bytes and the header 2A02; 300 make 1200 bytes, 1201 = 04B1, and so the long
    // header 00B10402.
    auto emojiItem = [](size_t n) {
        std::string payload;
        for (size_t i = 0; i < n; ++i) payload += "3DD800DE";
        return itemHex("02", payload);
    };
    const std::string filler = itemHex("01", std::string(2 * 986, '6'));  // 990 bytes
    struct Case {
        const char* name;
        std::vector<Owned> before;  // added first
        TAVOListCode code;
        long index;
        Owned value;
        std::string expected;
    };
    std::vector<Case> cases;
    // Cases are moved in one by one: a vector built from a braced list copies its elements, which
    // does not suit values with a single owner.
    auto add = [&](const char* name, std::vector<Owned> before, TAVOListCode code, long index, Owned value,
                   std::string expected) {
        cases.push_back({name, std::move(before), code, index, std::move(value), std::move(expected)});
    };
    add("300 on a new list", {}, ADD, 0, emoji(300), emojiItem(300));
    {
        std::vector<Owned> before;
        before.push_back(bytesValue(std::string(2 * 986, '6')));
        // The new item takes 2 + 40 = 42 bytes. Counting two bytes a character would ask for 22
        // and come out 20 short.
        add("10 after 990 bytes", std::move(before), ADD, 0, emoji(10), filler + emojiItem(10));
    }
    // One ADD of an array appends its elements as separate items. release() hands the text to the
    // array, which frees it from then on.
    add("an array element", {}, ADD, 0, Owned(Variable::new_array(2, Variable::new_integer(1), emoji(300).release())),
        "030401" + emojiItem(300));
    {
        std::vector<Owned> before;
        before.push_back(integer(1));
        before.push_back(integer(2));
        add("set in place", std::move(before), SET, 1, emoji(300), emojiItem(300) + "030402");
    }
    {
        std::vector<Owned> before;
        before.push_back(integer(1));
        add("set beyond the count", std::move(before), SET, 3, emoji(300), "030401" "01" + emojiItem(300));
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListHandle list;
        for (const Owned& v : c.before) Owned(run(ADD, list.get(), nullptr, v.get()));
        Owned done(run(c.code, list.get(), integer(c.index).get(), c.value.get()));
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(bufferOf(list.get()), c.expected);
    }
}

// An index is its whole 64-bit value: one beyond the int range names no
// position and is refused like any other bad index, never cut to its low
// bits. A SET whose padding could not fit the list's int offsets fails
// before anything is allocated.
TEST(ExportedList, IndexesBeyondTheIntRangeAreRefused) {
    const std::wstring wrongIndex = L"Index in getItem";
    const std::wstring noRemove = L"Could not remove item from this index.";
    // Both (1L << 32) + 1 and -(1L << 32) + 1 have low 32 bits worth 1, so cut to an int they
    // would reach the first item. The last two rows fit an int but lie too far out: 2^31 - 6 on
    // the two-item list needs 2147483639 filler bytes, and with the 6 bytes present and 3 for the
    // new item that is 2147483648, one above the int maximum.
    const struct {
        TAVOListCode code;
        long index;
        ErrorCode error;
        // Refers to one of the two texts above, which have to outlive the table.
        const std::wstring& details;
    } cases[] = {
        {GET, (1L << 32) + 1, ERROR_WRONG_INDEX, wrongIndex},
        {GET, (1L << 31) + 1, ERROR_WRONG_INDEX, wrongIndex},
        {GET, -(1L << 32) + 1, ERROR_WRONG_INDEX, wrongIndex},
        {SET, (1L << 32) + 1, ERROR_WRONG_INDEX, wrongIndex},
        {SET, (1L << 32) + 3, ERROR_WRONG_INDEX, wrongIndex},
        {REMOVE, (1L << 32) + 1, ERROR_BAD_ARG, noRemove},
        {SET, (1L << 31) - 1, ERROR_MESSAGE_TOO_LARGE, L"List larger than 2 GB"},
        {SET, (1L << 31) - 6, ERROR_MESSAGE_TOO_LARGE, L"List larger than 2 GB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.code)) + " at " + std::to_string(c.index));
        ListHandle list;
        Owned(run(ADD, list.get(), nullptr, integer(1).get()));
        Owned(run(ADD, list.get(), nullptr, integer(2).get()));
        expectFailure(run(c.code, list.get(), integer(c.index).get(), integer(7).get(), NULLABLE_INTEGER), c.error,
                      c.details);
        // A refused call leaves the list as it was, with no filler added.
        EXPECT_EQ(bufferOf(list.get()), "030401030402");
    }
    // On an empty list too, whatever the new item: the padding leaves no
    // room for it.
    ListHandle empty;
    Owned none(Variable::new_none());
    expectFailure(run(SET, empty.get(), integer((1L << 31) - 1).get(), none.get()), ERROR_MESSAGE_TOO_LARGE,
                  L"List larger than 2 GB");
    // 2147483645 filler bytes and a three-byte item come to 2147483648, again one too many.
    expectFailure(run(SET, empty.get(), integer((1L << 31) - 2).get(), integer(7).get()), ERROR_MESSAGE_TOO_LARGE,
                  L"List larger than 2 GB");
    EXPECT_EQ(numberOf(COUNT, empty.get()), 0);
}

TEST(ExportedList, GetWithoutADecodingFailsWithARecord) {
    ListHandle list;
    Owned(run(ADD, list.get(), nullptr, integer(1).get()));
    // The index is good, so the refusal comes from TUPLE, a result type that a list item is not
    // decoded to.
    expectFailure(run(GET, list.get(), integer(1).get(), nullptr, TUPLE), ERROR_UNSUPPORTED, L"");
}

TEST(ExportedList, CreationArguments) {
    Owned initial(bytesValue("030401" "0A08000000000000F83F"));
    // The three slots are the content, the locale and the compact-double flag, in that order. The
    // array takes over its elements, so it gets a clone while `initial` keeps its own value.
    Owned args(Variable::new_array(3, initial->make_clone_COPY(), Variable::new_integer(0), Variable::new_bool(true)));
    ListHandle fromBytes(args.get());
    ASSERT_NE(fromBytes.get(), nullptr);
    EXPECT_EQ(numberOf(COUNT, fromBytes.get()), 2);
    EXPECT_EQ(numberOf(COMPACT_DOUBLE, fromBytes.get()), 1);
    EXPECT_EQ(bufferOf(fromBytes.get()), "030401" "0A08000000000000F83F");

    Owned withLocale(Variable::new_array(3, Variable::new_none(), Variable::new_integer(38), Variable::new_none()));
    ListHandle latin(withLocale.get());
    EXPECT_EQ(numberOf(LOCALE, latin.get()), 38);
    EXPECT_EQ(numberOf(COUNT, latin.get()), 0);

    // A copy is independent of its source.
    Owned copyArgs(Variable::new_array(3, fromBytes.value->make_clone_COPY(), nullptr, Variable::new_none()));
    ListHandle copy(copyArgs.get());
    ASSERT_NE(copy.get(), nullptr);
    EXPECT_NE(copy.get(), fromBytes.get());
    // The flag slot was NONE, so the 1 comes from the source list.
    EXPECT_EQ(numberOf(COMPACT_DOUBLE, copy.get()), 1);
    Owned(run(REMOVE, copy.get(), integer(1).get()));
    EXPECT_EQ(numberOf(COUNT, copy.get()), 1);
    EXPECT_EQ(numberOf(COUNT, fromBytes.get()), 2);
}

TEST(ExportedList, BadCreationArguments) {
    const std::wstring format = L"Invalid argument format for TAVOList";
    ListHandle source;
    auto slots = [&](Variable* a, Variable* b, Variable* c) { return Owned(Variable::new_array(3, a, b, c)); };
    struct Case {
        const char* name;
        Owned args;
    };
    // The first two rows have the wrong shape and the last three a value of the wrong type in one
    // slot. In between, the content is a list, and then the other two slots must be unset: even a
    // false flag is refused.
    Case cases[] = {
        {"two slots", Owned(Variable::new_array(2, Variable::new_none(), Variable::new_none()))},
        {"not an array", integer(1)},
        {"list with a locale", slots(source.value->make_clone_COPY(), Variable::new_integer(5), nullptr)},
        {"list with a flag", slots(source.value->make_clone_COPY(), nullptr, Variable::new_bool(false))},
        {"text as bytes", slots(Variable::new_string("030401"), nullptr, nullptr)},
        {"bool as locale", slots(nullptr, Variable::new_bool(true), nullptr)},
        {"integer as flag", slots(nullptr, nullptr, Variable::new_integer(1))},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectFailure(run(NEW, nullptr, nullptr, c.args.get()), ERROR_BAD_ARG, format);
    }
    // The slots are in order here, but the item gives its length as 3 and has only 2 bytes, so the
    // error is about the content and has a code of its own.
    Owned notAList(slots(bytesValue("0304").release(), nullptr, nullptr));
    expectFailure(run(NEW, nullptr, nullptr, notAList.get()), ERROR_NOT_LIST, L"");
}

TEST(ExportedList, BadOperationArguments) {
    ListHandle list;
    Owned(run(ADD, list.get(), nullptr, integer(1).get()));
    expectFailure(run(REMOVE, list.get(), integer(2).get()), ERROR_BAD_ARG, L"Could not remove item from this index.");
    expectFailure(run(REMOVE, list.get(), integer(0).get()), ERROR_BAD_ARG, L"Could not remove item from this index.");

    const std::wstring notAList = L"Invalid argument: Argument should be an TAVOList.";
    Owned wide(Variable::new_string(L"abc"));
    expectFailure(run(EQUALS, list.get(), nullptr, wide.get()), ERROR_BAD_ARG, notAList);
    expectFailure(run(EQUALS, list.get()), ERROR_BAD_ARG, notAList);

    expectFailure(run(GET, list.get(), integer(2).get()), ERROR_WRONG_INDEX, L"Index in getItem");
    // SET may go beyond the count, but not below position 1.
    expectFailure(run(SET, list.get(), integer(0).get(), integer(1).get()), ERROR_WRONG_INDEX, L"Index in getItem");

    // Null handles and indexes fail instead of crashing the host.
    for (TAVOListCode code : {GET, ADD, SET, REMOVE, CLEAR, COUNT, SIZE, EQUALS, TO_STRING, GET_BUFFER,
                              COMPACT_DOUBLE, LOCALE}) {
        SCOPED_TRACE(static_cast<int>(code));
        Owned args(Variable::new_integer(1));
        // EQUALS needs a list as its argument; with a real one here, the null handle is what is
        // left to refuse.
        Variable* result = run(code, nullptr, integer(1).get(), code == EQUALS ? list.value.get() : args.get());
        Owned owner(result);
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(zorvocore_getLastError()->errorCode, ERROR_BAD_ARG);
    }
    for (TAVOListCode code : {GET, SET, REMOVE}) {
        SCOPED_TRACE(static_cast<int>(code));
        expectFailure(run(code, list.get(), nullptr, integer(1).get()), ERROR_BAD_ARG, L"");
    }
    // A handle of another class is refused, as a list argument and as the list.
    struct NotAList : CoreObject {};
    auto* other = new NotAList;
    // The value is tagged as a list though its object is none, so looking at the value's type is
    // not enough to refuse it. TRANSFER hands over the object's reference, and `other` can be used
    // as long as otherValue lives.
    Owned otherValue(Variable::new_tavolist_TRANSFER(other));
    expectFailure(run(EQUALS, list.get(), nullptr, otherValue.get()), ERROR_BAD_ARG, notAList);
    expectFailure(run(COUNT, other), ERROR_BAD_ARG, L"Handle is not a TAVOList");
    Owned copyOther(Variable::new_array(3, otherValue->make_clone_COPY(), nullptr, nullptr));
    expectFailure(run(NEW, nullptr, nullptr, copyOther.get()), ERROR_BAD_ARG, L"Invalid argument format for TAVOList");
    EXPECT_EQ(numberOf(COUNT, list.get()), 1);
}

TEST(ExportedList, UnknownCodesNameTheCode) {
    ListHandle list;
    expectFailure(run(static_cast<TAVOListCode>(13), list.get()), ERROR_UNSUPPORTED, L"Unsupported TAVOListCode: 13");
    expectFailure(run(static_cast<TAVOListCode>(-1), list.get()), ERROR_UNSUPPORTED, L"Unsupported TAVOListCode: -1");
}

TEST(ExportedList, SuccessLeavesTheLastErrorAlone) {
    ListHandle list;
    expectFailure(run(static_cast<TAVOListCode>(99), list.get()), ERROR_UNSUPPORTED, L"Unsupported TAVOListCode: 99");
    // A copy, because the pointer leads to the library's own record; comparing through it later
    // could set the record against itself.
    const ErrorDescriptor before = *zorvocore_getLastError();
    // ADD comes first and CLEAR last, so that the calls in between work on a list with an item.
    // The new list after the loop puts NEW to the same test.
    for (TAVOListCode code : {ADD, COUNT, SIZE, TO_STRING, GET_BUFFER, COMPACT_DOUBLE, LOCALE, CLEAR})
        Owned(run(code, list.get(), nullptr, integer(4).get()));
    ListHandle another;
    const ErrorDescriptor* after = zorvocore_getLastError();
    EXPECT_EQ(after->errorCode, before.errorCode);
    EXPECT_EQ(after->sqlcode, before.sqlcode);
    EXPECT_EQ(after->errorMessage, before.errorMessage);
}

TEST(ExportedList, ResultValueHoldsTheOnlyReference) {
    Variable* value = run(NEW, nullptr);
    ASSERT_NE(value, nullptr);
    CoreObject* list = value->get_core_object();
    // The count goes from 1 to 2 here, back to 1 with the delete and to 0 at the end. Without this
    // call the delete would free the list and the COUNT would read freed memory.
    zorvocore_incrementReferenceCount(list);
    delete value;  // drops the value's reference; ours keeps the list alive
    EXPECT_EQ(numberOf(COUNT, list), 0);
    zorvocore_decrementReferenceCount(list);
}
