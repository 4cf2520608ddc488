// Stored procedures without a server: the reconciliation of the caller's
// markers with the procedure's parameter list, the procedure description
// that sets the statement type, and the output values of a reply, each over
// reply bodies built item by item.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConnectionStatementCache.h"
#include "CursorTestSupport.h"
#include "ErrorOf.h"
#include "HexText.h"
#include "BufferWriter.h"
#include "ListWriter.h"
#include "OutStream.h"

using namespace zorvo;
using zorvo_test::ConnectionPtr;
using zorvo_test::CursorPtr;
using zorvo_test::errorOf;
using zorvo_test::messageOf;
using Mode = Parameter::ParameterMode;

namespace {

// Short aliases let a row's marker list read as a picture of the call: {O, I} is an output in the
// return slot followed by one input. The tables below use them both for the state set up and for
// the state expected.
constexpr Mode U = Parameter::UNKNOWN, I = Parameter::INPUT, IO = Parameter::INPUT_OUTPUT, O = Parameter::OUTPUT,
               D = Parameter::DEFAULT_PARAMETER;
// The four states of hasReturnValue. A reconciliation can move the cursor from one to another: an
// unasked return value that the procedure has turns NO into IGN, and one asked of a procedure
// without it turns HAS into NUL.
constexpr int32_t NO = Cursor::NO_RETURN_VALUE, IGN = Cursor::IGNORE_RETURN_VALUE, HAS = Cursor::HAS_RETURN_VALUE,
                  NUL = Cursor::NULL_RETURN_VALUE;

// The items of a reply body, written with the library's list writer.
class Body {
public:
    // Each writer call returns the body itself, so a whole reply can be chained in one expression.
    // The items land in the order of the calls, which is the order the cursor reads them.
    Body& integer(int64_t v) { return w.set(static_cast<long>(v)), *this; }
    Body& text(const std::wstring& v) { return w.set(v), *this; }
    Body& undefined() { return w.setUndefined(), *this; }
    Body& null() { return w.setNull(), *this; }
    // `count` parameter entries in procedure form, named P0, P1, ...
    Body& procedureEntries(int count) {
        // An entry is exactly six items, with the name in fifth place. A different number here
        // would shift all that follows, and the 99 that the tests put behind the entries would no
        // longer be found there.
        for (int i = 0; i < count; ++i) integer(12).integer(10).integer(0).integer(1).text(L"P" + std::to_wstring(i)).integer(0);
        return *this;
    }
    // One column description (not a fast select: no slot follows).
    Body& column(const std::wstring& name) {
        // A column takes ten items, five on this line and five on the next, with the name written
        // twice.
        text(name).integer(12).integer(10).integer(0).integer(1);
        text(name).text(L"T").text(L"S").text(L"C").text(L"");
        return *this;
    }
    // Only the bytes written so far are loaded, up to the writer's offset and not the whole
    // buffer.
    void into(BufferReader& reader) const {
        loadReceived(reader, w.getBuffer(), static_cast<size_t>(w.getOffset()));
    }

private:
    ListWriter w{Unicode, true};
};

// GoogleTest builds a new fixture for each test, so the cursor and reader start fresh in every
// TEST_F. Between the rows of one table they are shared, which is why the loops reset by hand the
// fields a former row may have changed.
class CursorProcedure : public ::testing::Test {
protected:
    // Replaces the whole collection, so markers added by an earlier reconciliation do not leak
    // into the next row.
    void parametersOf(const std::vector<Mode>& modes) {
        cursor->parameters = std::make_unique<ParameterCollection>();
        for (Mode m : modes) cursor->parameters->add(new Parameter(m));
    }
    // Reads the modes back in marker order, to be compared with a row in one step. It dereferences
    // the collection, so parametersOf must have run before.
    std::vector<Mode> modes() const {
        std::vector<Mode> out;
        for (size_t i = 0; i < cursor->parameters->size(); ++i) out.push_back(cursor->parameters->get(i)->mode);
        return out;
    }

    ConnectionPtr connection{Connection::createConnection()};
    // The cursor is built from the connection's raw pointer. Declared after the connection, it is
    // initialized after it and destroyed before it; swapping the two members would break both.
    CursorPtr cursor{new Cursor(connection.get())};
    BufferReader wire{Unicode};
};

// One row gives the cursor's state before the call, what the server reports, and the state
// expected afterwards. The result of the call is checked as well as the state, since a refused
// list must leave the markers as they were.
struct Reconciliation {
    const char* what;
    Cursor::CursorType cursorType;
    std::vector<Mode> before;
    int32_t returnBefore;
    bool exec;  // the call has EXEC named arguments
    bool hasReturn;
    // The server's parameter count, with the return value included when there is one: {O, I} with
    // HAS agrees with a count of 2.
    int m;
    bool ok;
    std::vector<Mode> after;
    int32_t returnAfter;
    // Expected to be set when the lists are reconciled although they differ by more than a return
    // value or a single argument.
    bool mismatch;
};

// What decides a row is the number of markers against m, then the return value state. With one
// marker {I} and m = 2, a procedure with a return value gives {U, I}, one without gives {I, D},
// and neither counts as a mismatch. With m = 4 and a return value, one slot goes in front and two
// defaults behind, {O, I, D, D}, and the mismatch is set. With EXEC arguments, {I} and m = 3
// become {U, U, I}: one marker for the return value, one for the named argument.
const Reconciliation kReconciliations[] = {
    {"a return value ignored before, not a callproc", Cursor::PREPARED, {I}, IGN, false, true, 1, false, {I}, IGN, false},
    {"lists agree, with a return value", Cursor::CALLABLE, {O, I}, HAS, false, true, 2, true, {O, I}, HAS, false},
    {"lists agree, without one", Cursor::CALLABLE, {I, I}, NO, false, false, 2, true, {I, I}, NO, false},
    {"one default marker stands for the return value", Cursor::CALLABLE, {D}, NO, false, true, 1, true, {U}, IGN, false},
    {"one unknown marker for an ignored return value", Cursor::CALLABLE, {U}, IGN, false, true, 1, true, {U}, IGN, false},
    {"same count, return value unasked, two markers", Cursor::CALLABLE, {I, I}, NO, false, true, 2, false, {I, I}, NO, false},
    {"same count, the one marker is an input", Cursor::CALLABLE, {I}, NO, false, true, 1, false, {I}, NO, false},
    {"same count, return value asked of a procedure without", Cursor::CALLABLE, {O}, HAS, false, false, 1, false, {O}, HAS, false},
    {"a return value asked of a procedure without", Cursor::CALLABLE, {O, I}, HAS, false, false, 1, true, {O, I}, NUL, false},
    {"a trailing default the procedure does not take", Cursor::CALLABLE, {I, D}, NO, false, false, 1, true, {I}, NO, false},
    {"the only default, with the return value", Cursor::CALLABLE, {D}, HAS, false, true, 0, true, {}, HAS, false},
    {"one below, the last is an input", Cursor::CALLABLE, {I, I}, NO, false, false, 1, false, {I, I}, NO, false},
    {"one below, three markers", Cursor::CALLABLE, {I, I, D}, NO, false, false, 2, false, {I, I, D}, NO, false},
    {"one below, return value state disagrees", Cursor::CALLABLE, {I, D}, NO, false, true, 1, false, {I, D}, NO, false},
    {"one above: the unasked return value", Cursor::CALLABLE, {I}, NO, false, true, 2, true, {U, I}, IGN, false},
    {"one above: an argument left out", Cursor::CALLABLE, {I}, NO, false, false, 2, true, {I, D}, NO, false},
    {"three left out", Cursor::CALLABLE, {I}, NO, false, false, 4, true, {I, D, D, D}, NO, true},
    {"left out, and the return value unasked", Cursor::CALLABLE, {I}, NO, false, true, 4, true, {O, I, D, D}, IGN, true},
    {"far fewer on the server", Cursor::CALLABLE, {I, I, I, I}, NO, false, false, 1, true, {I, I, I, I}, NO, true},
    {"EXEC arguments: markers inserted in front", Cursor::DEFAULT, {I}, NO, true, true, 3, true, {U, U, I}, IGN, false},
    {"EXEC arguments without a return value", Cursor::DEFAULT, {I, I}, NO, true, false, 2, true, {I, I}, NO, false},
};

TEST_F(CursorProcedure, ReconcilesTheCallersMarkersWithTheProcedure) {
    for (const Reconciliation& c : kReconciliations) {
        SCOPED_TRACE(c.what);
        // The cursor is reused for each row, so it is cleaned first and the row's state set
        // afterwards; in the other order the cleaning could undo the setup.
        cursor->cleanUp();
        cursor->parameterListMismatchException = false;
        cursor->colNameParamNameMap.clear();
        cursor->cursorType = c.cursorType;
        cursor->hasReturnValue = c.returnBefore;
        parametersOf(c.before);
        cursor->execParams.reset();
        if (c.exec) {
            cursor->execParams = std::make_unique<ParameterCollection>();
            cursor->execParams->add(new Parameter(L"a", Parameter::INPUT));
        }
        // The 99 behind the entries marks where reading has to stop: it must still be there after
        // a success and be consumed after a refusal.
        Body().integer(c.m).procedureEntries(c.m).integer(99).into(wire);
        EXPECT_EQ(cursor->storedProcedureParameterInfo(&wire, c.hasReturn, false), c.ok);
        EXPECT_EQ(modes(), c.after);
        EXPECT_EQ(cursor->hasReturnValue, c.returnAfter);
        EXPECT_EQ(cursor->parameterListMismatchException, c.mismatch);
        if (!c.ok) {
            // A refused list skips the rest of the reply, the 99 included, so nothing of it is
            // taken for a later item. No entries were read into parameters, so the name checks
            // below do not apply.
            EXPECT_TRUE(wire.isEnd());
            continue;
        }
        // The m entries are read in procedure form into parameters 0 to
        // m - 1, the server's names in place (parameters beyond the
        // server's count stay: a return marker, a far shorter list).
        ASSERT_GE(cursor->parameters->size(), static_cast<size_t>(c.m));
        for (int i = 0; i < c.m; ++i) EXPECT_EQ(cursor->parameters->get(static_cast<size_t>(i))->name, L"P" + std::to_wstring(i));
        // Reading 99 here shows that exactly m entries were consumed, neither an item too few nor
        // one too many.
        EXPECT_EQ(wire.getInt(), 99);
    }
}

TEST_F(CursorProcedure, ServerCountsThatCannotBeRight) {
    cursor->cursorType = Cursor::CALLABLE;
    parametersOf({I});
    // More parameters than the rest of the reply could describe: refused
    // before a single default is added for them.
    Body().integer(INT64_MAX).procedureEntries(1).into(wire);
    EXPECT_EQ(errorOf([&] { cursor->storedProcedureParameterInfo(&wire, false, false); }), ERROR_MESSAGE_INVALID);
    // The refused count left the single marker alone, and the two calls below start from that same
    // list.
    EXPECT_EQ(modes(), (std::vector<Mode>{I}));
    Body().integer(-1).into(wire);
    EXPECT_EQ(messageOf([&] { cursor->storedProcedureParameterInfo(&wire, false, false); }),
              L"<PARAMETER ERROR>; Details: Invalid number of parameters.");
    // A count the reply then does not hold: the list error of the entry reader.
    Body().integer(3).procedureEntries(1).into(wire);
    EXPECT_EQ(errorOf([&] { cursor->storedProcedureParameterInfo(&wire, false, false); }), ERROR_END_OF_LIST);
}

// The cursor's one marker is cached first and then grows to {I, D, D} against a server count of 3.
// The cached entry has to follow, or a later use of the same text would start from the old,
// shorter list.
TEST_F(CursorProcedure, ReconciledParametersReplaceThoseOfThePreParseEntry) {
    cursor->cursorType = Cursor::CALLABLE;
    cursor->sqlText = L"call p(?)";
    parametersOf({I});
    // The entry is stored before the reconciliation, so it holds one parameter at this point. Its
    // key is the cursor's text in braces.
    connection->addPreParseCache(L"{call p(?)}", cursor.get());
    Body().integer(3).procedureEntries(3).into(wire);
    ASSERT_TRUE(cursor->storedProcedureParameterInfo(&wire, false, false));
    const Connection::CachedSQL* e = connection->findPreParseCache(L"{call p(?)}");
    ASSERT_NE(e, nullptr);
    // An assertion that stops the test, since the lines below index the third parameter.
    ASSERT_EQ(e->parameters->size(), 3u);
    EXPECT_EQ(e->parameters->get(size_t{2})->mode, D);
    // Named as the caller wrote the markers: '?' markers have no name.
    EXPECT_EQ(e->parameters->get(size_t{2})->name, L"");
    EXPECT_NE(e->parameters->get(size_t{0}), cursor->parameters->get(size_t{0}));  // a copy
}

// One row gives the leading number of a procedure description, the server's parameter count and
// the expected effect on a cursor that always starts with the single marker {I}.
struct Description {
    const char* what;
    Cursor::CursorType cursorType;
    // The number that opens the description. Odd values announce rows and the part worth 2 a
    // return value, so 3 means both and 2 a return value without rows. A negative number announces
    // several results: -1 without a return value, -3 with one.
    int64_t k;
    bool strict;
    int m;  // the server's count; the cursor has one input marker
    // The cursor type picks the family: callproc gives plain UPDATE or QUERY, a prepared statement
    // the PREPARED_CALL types, a direct one the DIRECT_CALL types.
    StatementType type;
    bool several;
    size_t columns;
    int32_t returnAfter;
    ErrorCode error;
};

// The last rows turn on strictness. With m = 0 the input marker cannot be dropped, so the list
// stays unreconciled: the strict reading fails with ERROR_PARAMETER and the type stays UPDATE,
// while the loose one still sets PREPARED_CALL_UPDATE. With m = 3 the lists are reconciled but
// mismatched, and again only the strict reading fails. For several results an unreconciled list is
// an error even when read loosely.
const Description kDescriptions[] = {
    {"callproc, no rows", Cursor::CALLABLE, 0, false, 1, UPDATE, false, 0, NO, ERROR_NO_ERROR},
    {"callproc, rows", Cursor::CALLABLE, 1, false, 1, QUERY, false, 1, NO, ERROR_NO_ERROR},
    {"callproc, rows and a return value", Cursor::CALLABLE, 3, false, 2, QUERY, false, 1, IGN, ERROR_NO_ERROR},
    {"prepared, no rows, return value", Cursor::PREPARED, 2, false, 2, PREPARED_CALL_UPDATE, false, 0, IGN, ERROR_NO_ERROR},
    {"prepared, rows", Cursor::PREPARED, 1, false, 1, PREPARED_CALL_QUERY, false, 1, NO, ERROR_NO_ERROR},
    {"direct, no rows", Cursor::DEFAULT, 0, false, 1, DIRECT_CALL_UPDATE, false, 0, NO, ERROR_NO_ERROR},
    {"direct, rows", Cursor::DEFAULT, 1, true, 1, DIRECT_CALL_QUERY, false, 1, NO, ERROR_NO_ERROR},
    {"several results", Cursor::CALLABLE, -1, false, 1, QUERY, true, 0, NO, ERROR_NO_ERROR},
    {"several results and a return value", Cursor::DEFAULT, -3, true, 2, DIRECT_CALL_QUERY, true, 0, IGN,
     ERROR_NO_ERROR},
    {"several results, prepared", Cursor::PREPARED, -1, false, 1, PREPARED_CALL_QUERY, true, 0, NO, ERROR_NO_ERROR},
    {"unreconciled, read loosely", Cursor::PREPARED, 2, false, 0, PREPARED_CALL_UPDATE, false, 0, NO, ERROR_NO_ERROR},
    {"unreconciled, read strictly", Cursor::DEFAULT, 3, true, 0, UPDATE, false, 1, NO, ERROR_PARAMETER},
    {"arguments left out, read strictly", Cursor::DEFAULT, 0, true, 3, UPDATE, false, 0, NO, ERROR_PARAMETER},
    {"arguments left out, read loosely", Cursor::PREPARED, 0, false, 3, PREPARED_CALL_UPDATE, false, 0, NO,
     ERROR_NO_ERROR},
    {"several results, unreconciled", Cursor::PREPARED, -3, false, 0, UPDATE, true, 0, NO, ERROR_PARAMETER},
};

TEST_F(CursorProcedure, TheProcedureDescriptionSetsTheStatementType) {
    for (const Description& c : kDescriptions) {
        SCOPED_TRACE(c.what);
        cursor->cleanUp();
        // The starting type is what the rows expecting an error must still find afterwards.
        cursor->statementType = UPDATE;
        cursor->multipleResultSets = false;
        // Starts as true so that the change to false for several results can be seen.
        cursor->mrsDone = true;
        cursor->parameterListMismatchException = false;
        cursor->cursorType = c.cursorType;
        cursor->hasReturnValue = NO;
        parametersOf({I});
        Body b;
        b.integer(c.k);
        // A column count of 1 and its column are written only for positive odd numbers. The sign
        // has to be tested too, because -3 & 1 is also 1 and a description of several results
        // carries no columns here.
        if (c.k > 0 && (c.k & 1) != 0) b.integer(1).column(L"C1");
        b.integer(c.m).procedureEntries(c.m).integer(99).into(wire);
        EXPECT_EQ(errorOf([&] { cursor->processStoredProcedureMetaData(&wire, c.strict); }), c.error);
        EXPECT_EQ(cursor->statementType, c.type);
        EXPECT_EQ(cursor->multipleResultSets, c.several);
        if (c.several) {
            EXPECT_FALSE(cursor->mrsDone);
        }
        EXPECT_EQ(cursor->columns.size(), c.columns);
        EXPECT_EQ(cursor->hasReturnValue, c.returnAfter);
        // A list that cannot be reconciled leaves the reader at its end.
        if (c.m == 0) {
            // The 99 was written for these rows as well, so being at the end means it was skipped
            // along with the rest.
            EXPECT_TRUE(wire.isEnd());
        }
    }
    // Each of the four readers of a reply reports a null reader as an internal error.
    EXPECT_EQ(errorOf([&] { cursor->processStoredProcedureMetaData(nullptr, false); }), ERROR_INTERNAL);
    EXPECT_EQ(errorOf([&] { cursor->multipleResultSetsMetaData(nullptr, false, false); }), ERROR_INTERNAL);
    EXPECT_EQ(errorOf([&] { cursor->storedProcedureParameterInfo(nullptr, false, false); }), ERROR_INTERNAL);
    EXPECT_EQ(errorOf([&] { cursor->getOutputParameters(nullptr); }), ERROR_INTERNAL);
}

// A row lists the markers, the items of the reply and the expected outcome. The items are a
// function because a row must be able to write undefined and null items as well as numbers.
struct Outputs {
    const char* what;
    std::vector<Mode> modes;
    int32_t returnBefore;
    std::function<void(Body&)> items;
    ErrorCode error;
    std::string list;  // hex of the kept output list
    int32_t returnAfter;
};

TEST_F(CursorProcedure, OutputValuesOfAReply) {
    // An undefined item is accepted for an input or a default but is an error for an output or a
    // return value. In the NUL row the reply holds only 9 for two parameters: the first slot is
    // filled with an empty string without reading anything, 9 goes to the input, and the state
    // returns to HAS.
    const Outputs cases[] = {
        {"one value per parameter", {I, O, IO}, NO, [](Body& b) { b.undefined().integer(5).integer(6); },
         ERROR_NO_ERROR, "", NO},
        {"the return slot the procedure lacks is an SQL empty string", {O, I}, NUL,
         [](Body& b) { b.integer(9); }, ERROR_NO_ERROR, "030100", HAS},
        {"an output the server did not assign", {I, O}, NO, [](Body& b) { b.integer(1).undefined(); },
         ERROR_UNDEFINED_LIST, "", NO},
        {"a return value the server did not assign", {Parameter::RETURN_VALUE}, HAS,
         [](Body& b) { b.undefined(); }, ERROR_UNDEFINED_LIST, "", HAS},
        {"a missing output", {I, O}, NO, [](Body& b) { b.integer(1); }, ERROR_END_OF_LIST, "", NO},
        {"a missing input", {O, I}, NO, [](Body& b) { b.integer(1); }, ERROR_END_OF_LIST, "", NO},
        {"defaults step over anything", {D, D}, NO, [](Body& b) { b.undefined().null(); }, ERROR_NO_ERROR, "", NO},
    };
    for (const Outputs& c : cases) {
        SCOPED_TRACE(c.what);
        parametersOf(c.modes);
        cursor->hasReturnValue = c.returnBefore;
        // Dropped for each row, so a list found afterwards was made by this call.
        cursor->outputParameterList.reset();
        Body b;
        c.items(b);
        // Rows expecting an error get no such item: with 42 behind them, the rows with a missing
        // value would read it as that value and not reach the end of the list.
        if (c.error == ERROR_NO_ERROR) b.integer(42);  // what follows the output values (an update count)
        b.into(wire);
        EXPECT_EQ(errorOf([&] { cursor->getOutputParameters(&wire); }), c.error);
        EXPECT_EQ(cursor->hasReturnValue, c.returnAfter);
        if (c.error != ERROR_NO_ERROR) continue;
        ASSERT_NE(cursor->outputParameterList, nullptr);
        EXPECT_EQ(wire.getInt(), 42);  // the reader stands after the output values
        ListReader& out = *cursor->outputParameterList;
        const std::string hex = zorvo_test::toHex(out.getListItem()->m_buffer, out.getListItem()->m_listBufferEnd);
        // Only as many leading digits as the row gives are compared; 030100 covers the first three
        // bytes. Rows without a list leave the bytes unchecked and rely on the item count below.
        EXPECT_EQ(hex.substr(0, c.list.size()), c.list);
        // One item per parameter; the indexed values are the reply's.
        size_t items = 0;
        // Counts the items by stepping to the end, so {I, O, IO} must give three, the undefined
        // input included.
        for (; !out.isEnd(); ++items) out.next();
        EXPECT_EQ(items, c.modes.size());
        EXPECT_NE(cursor->parameters->paramRow, nullptr);
    }
}

// The procedure parameters a request carries, as hex: int 1, the count,
// then the items. An output is the undefined item (01) and uses up the
// caller's None for it; an omitted argument is 01 too but has no value of
// the caller's to use up.
TEST_F(CursorProcedure, TheProcedureParametersOfARequest) {
    std::vector<std::unique_ptr<Variable>> owned;
    // Keeps the new variable alive in the vector and hands out its raw pointer. The pointer stays
    // valid when the vector grows, because only the owning pointers move.
    const auto value = [&](Variable* v) { return owned.emplace_back(v).get(); };
    // The cursor's writer goes on from call to call, so only the bytes past the offset noted
    // beforehand are returned. The buffer is asked for after the write, as writing may have
    // replaced it.
    const auto written = [&] {
        BufferWriter& w = cursor->m_outstream->writer();
        const int before = w.getOffset();
        cursor->writeStoredProcedureParameters();
        return zorvo_test::toHex(w.getBuffer() + before, static_cast<size_t>(w.getOffset() - before));
    };
    parametersOf({I, O, D, I});
    cursor->inputParams = {value(Variable::new_integer(1L)), value(Variable::new_none()), value(Variable::new_integer(2L))};
    // Split into items: 030401 is the leading 1, 030404 the count of 4, 030401 the value 1, then
    // 01 for the output, 01 for the default, and 030402 the value 2. Three caller values thus
    // serve four parameters.
    EXPECT_EQ(written(), "03040103040403040101010304" "02");
    // A return value in front is not written; an empty text is the SQL empty string.
    cursor->hasReturnValue = IGN;
    parametersOf({U, I});
    cursor->inputParams = {value(Variable::new_string(L""))};
    // The count is 1, not 2, since the return slot is left out of it as well as of the items.
    EXPECT_EQ(written(), "030401030401030100");
    // No caller values for an input.
    cursor->hasReturnValue = NO;
    cursor->inputParams.clear();
    EXPECT_EQ(errorOf([&] { written(); }), ERROR_EMPTY_ARG);

    // Named: the dictionary value of the caller's name for the server's.
    std::map<Variable*, Variable*> dict{{value(Variable::new_string(L"x")), value(Variable::new_integer(7L))}};
    std::unique_ptr<Variable> dictValue(Variable::new_extension_object(&dict));
    parametersOf({I});
    cursor->parameters->get(size_t{0})->name = L"X";
    // The lookup takes two steps: the server's X leads to the caller's x, and x in the dictionary
    // leads to 7, written as 030407.
    cursor->colNameParamNameMap = {{L"X", L"x"}};
    cursor->isNamedParamstyle = true;
    cursor->inputParams = {dictValue.get()};
    cursor->namedInputParamsListOfMaps = {&dict};
    EXPECT_EQ(written(), "030401030401030407");
    // The caller's name y has no entry in the dictionary, and the message names y, not the
    // server's X.
    cursor->colNameParamNameMap = {{L"X", L"y"}};
    EXPECT_EQ(messageOf([&] { written(); }), L"<ARGUMENT ERROR> Bad argument given; Details: 'y' not found in the list of parameters");
    cursor->isBatchUpdate = true;
    EXPECT_EQ(errorOf([&] { written(); }), ERROR_BAD_ARG);
    // Switched back so that the last case runs outside batch mode, where an empty list of
    // dictionaries is refused.
    cursor->isBatchUpdate = false;
    cursor->namedInputParamsListOfMaps.clear();
    EXPECT_EQ(messageOf([&] { written(); }), L"<ARGUMENT ERROR> Bad argument given; Details: Only one dictionary expected");
}

}  // namespace
