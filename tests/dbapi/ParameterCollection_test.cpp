// ParameterCollection: name and number lookups with their errors, the
// output-list offsets, the copies the statement caches make and the list
// operations.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DBList.h"
#include "ErrorOf.h"
#include "ListReader.h"
#include "dbapi/ParameterCollection.h"
#include "dbapi/ResultSetRow.h"

using namespace zorvo;
using zorvo_test::errorOf;
using zorvo_test::messageOf;

namespace {

// These tests fill collections by hand, without a server, and check that the ways to reach a
// parameter agree: by position from 0, by caller number from 1 through userIndex, and by name
// through the map that updateNames() builds. Offsets into an output list come on top, once
// prepListIndex() has walked a reader. Most tests start from fillThree(), where position 1 is a
// literal, so position and caller number drift apart. Errors are compared by code, or by full text
// where the reported number or name matters; this is the start of that text.
const std::wstring kParameterError = L"<PARAMETER ERROR>; Details: ";

// The caller owns the result until a collection takes it. The name is set on the parameter alone;
// the tests call updateNames() after adding, so that lookups find it.
Parameter* named(const std::wstring& name, Parameter::ParameterMode mode = Parameter::INPUT) {
    auto* p = new Parameter(mode, L'?');
    p->SetName(name);
    return p;
}

// Three named parameters, the caller numbering 1 -> 0, 2 -> 2 (the middle one
// is a lifted literal the caller does not number).
void fillThree(ParameterCollection& c) {
    c.addUserParam(named(L"Alpha"));
    c.add(new Parameter(Variable::new_integer(5LL)));
    c.addUserParam(named(L"Gamma", Parameter::OUTPUT));
    // Indexed by caller number. Entry 0 is only a filler, as callers count from 1; number 1 leads
    // to position 0 and number 2 to position 2, past the literal.
    c.userIndex = {-1, 0, 2};
    c.updateNames();
}

}  // namespace

TEST(ParameterCollection, NamesMatchWithoutRegardToAsciiCase) {
    ParameterCollection c;
    c.add(named(L"ABC"));
    c.add(named(L"Abc"));  // the first of a name wins
    c.add(named(L"\u00c9t\u00e9"));
    c.add(named(L"\u0394x"));
    c.updateNames();
    EXPECT_EQ(c.get(L"abc"), c.get(size_t{0}));
    // Both ABC and Abc match, and the lower position is the answer.
    EXPECT_EQ(c.getParameterIndex(L"aBc"), 0);
    // Only the T is folded to match the stored t; the accented letters are given exactly as
    // stored.
    EXPECT_EQ(c.getParameterIndex(L"\u00c9T\u00e9"), 2);
    EXPECT_EQ(c.getParameterIndex(L"\u0394X"), 3);
    // Only ASCII letters are folded: other characters match exactly.
    EXPECT_EQ(errorOf([&] { c.get(L"\u00c9T\u00c9"); }), ERROR_PARAMETER);
    EXPECT_EQ(errorOf([&] { c.get(L"\u03b4x"); }), ERROR_PARAMETER);
}

TEST(ParameterCollection, UnknownNameIsReportedAsGiven) {
    ParameterCollection c;
    fillThree(c);
    EXPECT_FALSE(c.hasBoundByParamName);
    // The message keeps the capital M, so the name is reported before folding.
    EXPECT_EQ(messageOf([&] { c.get(L"Missing"); }), kParameterError + L"No such parameter: Missing");
    // Even a failed lookup by name sets the flag, and only clear() takes it back here.
    // getParameterIndex() sets it in the same way, also on an empty collection.
    EXPECT_TRUE(c.hasBoundByParamName);
    c.clear();
    EXPECT_FALSE(c.hasBoundByParamName);
    EXPECT_EQ(messageOf([&] { c.getParameterIndex(L"x"); }), kParameterError + L"No such parameter: x");
    EXPECT_TRUE(c.hasBoundByParamName);
}

TEST(ParameterCollection, UnnamedParametersGoUnderTheEmptyName) {
    ParameterCollection c;
    EXPECT_FALSE(c.hasNamedParameters());
    c.add(new Parameter(Parameter::INPUT, L'?'));
    c.add(new Parameter(Parameter::INPUT, L'?'));
    c.updateNames();
    // True although no parameter has a name: both share the empty one as their key, and the first
    // of them is what it finds.
    EXPECT_TRUE(c.hasNamedParameters());
    EXPECT_EQ(c.get(L""), c.get(size_t{0}));
}

TEST(ParameterCollection, UserNumbering) {
    ParameterCollection c;
    fillThree(c);
    EXPECT_EQ(c.getUserParameterIndex(1), 0);
    EXPECT_EQ(c.getUserParameterIndex(2), 2);
    EXPECT_EQ(c.getUserParameter(2)->GetName(), L"Gamma");
    EXPECT_EQ(c.getUserParameterNumber(L"gamma"), 2);
    EXPECT_FALSE(c.hasBoundByParamName);  // the number lookup does not set it
    EXPECT_EQ(c.userParametersSize(), 2u);

    // The valid numbers are 1 and 2. 0 is refused although userIndex has an entry for it, and -1
    // must not turn into a huge index.
    for (int n : {0, -1, 3, 1000}) {
        SCOPED_TRACE(n);
        const std::wstring expected = kParameterError + L"Invalid parameter number: " + std::to_wstring(n);
        EXPECT_EQ(messageOf([&] { c.getUserParameterIndex(n); }), expected);
        EXPECT_EQ(messageOf([&] { c.getUserParameter(n); }), expected);
    }
    // The literal is in the map but has no caller number.
    c.get(size_t{1})->SetName(L"LIT");
    c.updateNames();
    // The name is found at position 1, but no entry of userIndex holds 1, so there is no number to
    // return and the name counts as unknown.
    EXPECT_EQ(messageOf([&] { c.getUserParameterNumber(L"lit"); }), kParameterError + L"No such parameter: lit");
    // An index entry naming a position past the parameters is refused too.
    c.userIndex.push_back(7);
    // userIndex is now -1, 0, 2, 7: number 3 has an entry, but position 7 does not exist among
    // three parameters, so both steps need their own check.
    EXPECT_EQ(errorOf([&] { c.getUserParameter(3); }), ERROR_PARAMETER);
}

TEST(ParameterCollection, ClearKeepsTheCallerNumbering) {
    ParameterCollection c;
    fillThree(c);
    c.arrayBound = true;
    c.clear();
    EXPECT_TRUE(c.isEmpty());
    EXPECT_FALSE(c.hasNamedParameters());
    EXPECT_FALSE(c.arrayBound);
    // The entries still name positions 0 and 2, which are gone until parameters are added again.
    // The count leaves out the filler entry, so three entries make 2.
    EXPECT_EQ(c.userParametersSize(), 2u);
    c.userIndex.clear();
    // With no filler entry either, the count must stop at 0 and not wrap below it.
    EXPECT_EQ(c.userParametersSize(), 0u);
}

TEST(ParameterCollection, OutputListOffsets) {
    // An output list of an int, a text and a double, after one leading item.
    std::vector<byte> body(64);
    // DBList::set() moves `off` past what it wrote, so the value of `off` before a call is the
    // offset of that item.
    size_t off = 0;
    DBList::set(int64_t{99}, body.data(), off);
    const size_t first = off;
    DBList::set(int64_t{1234}, body.data(), off);
    const size_t second = off;
    DBList::set(std::string("text"), body.data(), off, false, Unicode);
    const size_t third = off;
    DBList::set(2.5, body.data(), off, false);
    // The reader's limit is the bytes written, not the 64 of the buffer, so the unused rest is not
    // read as items.
    ListReader reader(body.data(), off, Unicode);
    reader.next();  // the leading item

    ParameterCollection c;
    fillThree(c);
    // Without an index each number is refused, even a valid one. The message gives the number as
    // the caller passed it: 1 for a caller number, 0 for a position.
    EXPECT_EQ(messageOf([&] { c.getUserListOffset(1); }), kParameterError + L"Invalid parameter number: 1");
    EXPECT_EQ(messageOf([&] { c.getListOffset(0); }), kParameterError + L"Invalid parameter number: 0");

    c.prepListIndex(&reader, nullptr);
    EXPECT_EQ(c.getListOffset(0), static_cast<int>(first));
    // The literal takes up an item of the list like the other parameters, so caller number 2 leads
    // to position 2 and the third item.
    EXPECT_EQ(c.getListOffset(1), static_cast<int>(second));
    EXPECT_EQ(c.getListOffset(L"GAMMA"), static_cast<int>(third));
    EXPECT_EQ(c.getUserListOffset(2), static_cast<int>(third));
    // The offset is good for reading the value itself: number 1 gives 1234. An index that began at
    // the leading item would give 99.
    EXPECT_EQ(std::unique_ptr<Variable>(reader.getAtOffset(c.getUserListOffset(1)))->toString(), L"1234");
    EXPECT_EQ(messageOf([&] { c.getListOffset(3); }), kParameterError + L"Invalid parameter number: 3");
    EXPECT_EQ(messageOf([&] { c.getListOffset(L"nope"); }), kParameterError + L"No such parameter: nope");
    EXPECT_EQ(messageOf([&] { c.getUserListOffset(0); }), kParameterError + L"Invalid parameter number: 0");

    // A second reply replaces the index (the first one is released); it is
    // indexed from where its reader stands.
    ListReader again(body.data(), off, Unicode);
    again.next();
    again.next();
    c.prepListIndex(&again, nullptr);
    // Two of the four items are passed, which leaves two for three parameters. Such an index is
    // refused as a whole, even for position 0, rather than giving offsets of the wrong items.
    EXPECT_TRUE(c.paramRow->partialIndex);
    EXPECT_EQ(errorOf([&] { c.getListOffset(0); }), ERROR_PARAMETER);
}

TEST(ParameterCollection, ShortOutputListIndexesNothing) {
    std::vector<byte> body(16);
    size_t off = 0;
    DBList::set(int64_t{1}, body.data(), off);
    ListReader reader(body.data(), off, Unicode);
    ParameterCollection c;
    fillThree(c);
    c.prepListIndex(&reader, nullptr);
    // The row object exists after a short list too, so a check for null is not enough;
    // partialIndex is what tells that its offsets must not be used.
    ASSERT_NE(c.paramRow, nullptr);
    EXPECT_TRUE(c.paramRow->partialIndex);
    EXPECT_EQ(errorOf([&] { c.getListOffset(0); }), ERROR_PARAMETER);
    EXPECT_EQ(errorOf([&] { c.getUserListOffset(1); }), ERROR_PARAMETER);
}

TEST(ParameterCollection, DeepCopyOwnsItsLiterals) {
    auto source = std::make_unique<ParameterCollection>();
    fillThree(*source);
    source->get(size_t{0})->type = 12;
    source->hasBoundByParamName = true;

    ParameterCollection copy(source.get());
    ASSERT_EQ(copy.size(), 3u);
    EXPECT_EQ(copy.get(size_t{0})->type, 12);
    EXPECT_EQ(copy.get(size_t{1})->GetMode(), Parameter::REPLACED_LITERAL);
    EXPECT_EQ(copy.get(size_t{2})->GetMode(), Parameter::OUTPUT);
    EXPECT_EQ(copy.userParamCnt, 2);
    EXPECT_EQ(copy.userIndex, source->userIndex);
    // The flag tells how one caller addressed the parameters, so it starts afresh in the copy,
    // while types, modes and numbering are carried over.
    EXPECT_FALSE(copy.hasBoundByParamName);
    // Works without a call to updateNames(): the copy has its own name map.
    EXPECT_EQ(copy.getParameterIndex(L"gamma"), 2);
    EXPECT_EQ(copy.paramRow, nullptr);
    const Variable* literal = copy.get(size_t{1})->GetValues().at(0);
    EXPECT_NE(literal, source->get(size_t{1})->GetValues().at(0));
    // Frees the source and its literal. Had the copy only taken the pointer, the read below would
    // touch freed memory.
    source.reset();
    EXPECT_EQ(literal->get_int64(), 5);
}

TEST(ParameterCollection, UpdateParameterInfoFromTheCache) {
    ParameterCollection cached;
    fillThree(cached);
    cached.get(size_t{0})->type = 4;
    cached.get(size_t{2})->precision = 9;

    ParameterCollection mine;
    mine.add(new Parameter(Parameter::INPUT, L'?'));
    mine.add(new Parameter(Parameter::INPUT, L'?'));
    mine.add(new Parameter(Parameter::INPUT, L'?'));
    // Goes by position: the placeholders take over type, precision and mode from the parameter at
    // the same place in `cached`.
    mine.updateParameterInfo(&cached);
    EXPECT_EQ(mine.get(size_t{0})->type, 4);
    EXPECT_EQ(mine.get(size_t{2})->precision, 9);
    EXPECT_EQ(mine.get(size_t{2})->GetMode(), Parameter::OUTPUT);
    // The literal's mode is not taken without copyReplaced.
    EXPECT_EQ(mine.get(size_t{1})->GetMode(), Parameter::INPUT);
    EXPECT_EQ(mine.userParamCnt, 2);
    EXPECT_EQ(mine.userIndex, cached.userIndex);
    // The names come along and the map is rebuilt, so the lookup needs no updateNames() here.
    EXPECT_EQ(mine.getParameterIndex(L"alpha"), 0);

    ParameterCollection shorter;
    shorter.add(new Parameter(Parameter::INPUT, L'?'));
    // Position 0 is there, position 1 is not. The lookup error for 1 is wrapped in the mismatch
    // error, which is why the prefix appears twice.
    EXPECT_EQ(messageOf([&] { shorter.updateParameterInfo(&cached); }),
              kParameterError + L"Parameter mismatch: " + kParameterError + L"Invalid parameter number: 1");
}

TEST(ParameterCollection, ListOperations) {
    ParameterCollection c;
    Parameter* a = named(L"A");
    Parameter* b = named(L"B");
    Parameter* d = named(L"D");
    EXPECT_TRUE(c.add(a));
    EXPECT_TRUE(c.add(d));
    // Inserts before the given position: A, D becomes A, B, D. Position 3 in the next call equals
    // the size and so appends, giving A, B, D, A.
    c.add(1, b);
    c.add(3, a);  // the same pointer twice, to tell first from last
    EXPECT_EQ(c.size(), 4u);
    EXPECT_EQ(c.indexOf(a), 0);
    EXPECT_EQ(c.lastIndexOf(a), 3);
    EXPECT_EQ(c.indexOf(nullptr), -1);
    EXPECT_EQ(c.lastIndexOf(nullptr), -1);
    EXPECT_TRUE(c.contains(b));
    EXPECT_EQ(*c.iterator(), a);
    EXPECT_EQ(*c.listIterator(2), d);
    // The end is exclusive: 1 to 3 gives positions 1 and 2. Start and end may both equal the size,
    // which gives an empty list.
    EXPECT_EQ(c.subList(1, 3), (std::vector<Parameter*>{b, d}));
    EXPECT_TRUE(c.subList(4, 4).empty());

    // Out-of-range positions are errors, never reads or writes past the end.
    auto* spare = named(L"S");
    // With four entries, 4 would still append, but 5 would leave a gap. A refused add does not
    // take the parameter over, so the test deletes `spare` itself.
    EXPECT_EQ(errorOf([&] { c.add(5, spare); }), ERROR_PARAMETER);
    EXPECT_EQ(messageOf([&] { c.get(size_t{4}); }), kParameterError + L"Invalid parameter number: 4");
    EXPECT_EQ(errorOf([&] { c.remove(size_t{4}); }), ERROR_PARAMETER);
    EXPECT_EQ(errorOf([&] { c.listIterator(5); }), ERROR_PARAMETER);
    EXPECT_EQ(errorOf([&] { c.subList(3, 2); }), ERROR_PARAMETER);
    EXPECT_EQ(errorOf([&] { c.subList(0, 5); }), ERROR_PARAMETER);
    delete spare;

    // Removing hands the parameter back.
    EXPECT_EQ(c.remove(size_t{3}), a);
    EXPECT_TRUE(c.remove(b));
    EXPECT_FALSE(c.remove(b));
    // The collection no longer owns `b` once it is removed.
    delete b;
    EXPECT_EQ(c.size(), 2u);
    // D has moved up from position 2 to 1.
    EXPECT_EQ(c.get(size_t{1}), d);
}
