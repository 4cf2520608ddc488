// The cursor without a server: its state after construction and reset, the
// readers of feature blocks, column and parameter descriptions over
// known-answer reply bodies, the description it reports, the columns and
// result-set reference it keeps for a result, and a closed cursor.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CursorTestSupport.h"
#include "ErrorOf.h"
#include "dbapi/ResultSetRow.h"

using namespace zorvo;
using zorvo_test::ConnectionPtr;
using zorvo_test::CursorPtr;
using zorvo_test::describe;
using zorvo_test::errorOf;
using zorvo_test::loadReply;
using zorvo_test::messageOf;

namespace {

// Raised for a count that differs from the statement's parameters and for a negative count; a
// count too large for the collection gets the other message, which names the first parameter
// number without a match.
const std::wstring kInvalidCount = L"<PARAMETER ERROR>; Details: Invalid number of parameters.";

// A cursor on a connection that never connects: the readers touch no
// socket, and the connection's settings are those before a login
// (protocol version 69, no features requested).
class CursorDescriptions : public ::testing::Test {
protected:
    // The statement's parameters: one caller marker per entry of `modes`.
    void parametersOf(std::initializer_list<Parameter::ParameterMode> modes) {
        // Starts a new collection on each call, so a test's parameters are exactly the modes
        // listed. A REPLACED_LITERAL is built from a value, here the integer 7, and not from a
        // mode and a marker; that is how it later stays out of the caller's numbering.
        cursor->parameters = std::make_unique<ParameterCollection>();
        for (Parameter::ParameterMode m : modes) {
            cursor->parameters->add(m == Parameter::REPLACED_LITERAL ? new Parameter(Variable::new_integer(7))
                                                                     : new Parameter(m, L'?'));
        }
    }
    // Counts from 0, while userIndex has an extra leading entry: the caller's number of param(i)
    // is at userIndex[i + 1].
    Parameter& param(size_t i) { return *cursor->parameters->get(i); }
    // The Variable returned by the cursor belongs to the caller, so it is held here until its text
    // form is made. The text is "none" without columns, else one line per column that starts with
    // the name and the reported type.
    std::string description() {
        std::unique_ptr<Variable> d(cursor->description());
        return describe(d.get());
    }

    // Must stay declared before the cursor: members are built in this order and destroyed in
    // reverse, so the cursor is made from a live connection and released ahead of it.
    ConnectionPtr connection{Connection::createConnection()};
    CursorPtr cursor{new Cursor(connection.get())};
    // One buffer serves a whole test. Readers called in a row continue where the previous one
    // stopped, and loadReply puts another body in place.
    BufferReader wire{Unicode};
};

TEST_F(CursorDescriptions, ConstructionCountsTheConnectionAndStartsEmpty) {
    // One reference is the fixture's and the other is the one the cursor took in its constructor;
    // close gives the latter back.
    EXPECT_EQ(connection->reference_count(), 2);
    EXPECT_EQ(cursor->reference_count(), 1);
    EXPECT_EQ(description(), "none");
    std::unique_ptr<Variable> rowcount(cursor->get_rowcount()), closed(cursor->isClosed());
    EXPECT_EQ(rowcount->get_int64(), -1);
    EXPECT_EQ(closed->get_type(), Variable::BOOL);
    EXPECT_EQ(closed->get_int64(), 0);
    EXPECT_EQ(cursor->statementType, UPDATE);
    EXPECT_EQ(cursor->cursorType, Cursor::DEFAULT);
    EXPECT_EQ(cursor->hasReturnValue, Cursor::NO_RETURN_VALUE);
    // A new cursor starts at 0, whereas cleanUp sets -1, so the two states are not
    // interchangeable.
    EXPECT_EQ(cursor->rsIndex, 0);
    EXPECT_EQ(cursor->get_rsRow(), nullptr);
    EXPECT_EQ(messageOf([] { Cursor c(nullptr); }), L"<INTERNAL ERROR> Internal error; Details: null pointer exception");
}

TEST_F(CursorDescriptions, NamedParamstyleBatchesAndTheStatementReset) {
    EXPECT_EQ(messageOf([&] { cursor->setNamedParamstyle(nullptr); }),
              L"<INTERNAL ERROR> Internal error; Details: null pointer exception");
    // The integer is 0 on purpose: if its value were used despite its type, the flag set by the
    // first call would turn false and the check below would fail.
    std::unique_ptr<Variable> yes(Variable::new_bool(true)), one(Variable::new_integer(0));
    cursor->setNamedParamstyle(yes.get());
    cursor->setNamedParamstyle(one.get());  // not a BOOL: no change
    EXPECT_TRUE(cursor->isNamedParamstyle);

    cursor->addBatch();
    cursor->addBatch();
    EXPECT_EQ(cursor->parameterSets, 2);
    // Only the code decides here: 0 leaves the fetch open and 100, SQL's code for no more rows,
    // ends it.
    cursor->handleError100(0);
    EXPECT_FALSE(cursor->fetchDone);
    cursor->handleError100(100);
    EXPECT_TRUE(cursor->fetchDone);

    // The reset clears the statement but keeps the style and the row count.
    cursor->statementID = 9;
    // Together with the two batches and the finished fetch from above, these assignments move the
    // fields away from their reset values, so a field that cleanUp skipped would show.
    cursor->statementFeatureOption = 1;
    cursor->sqlcode = 30;
    cursor->rowcount = 4;
    cursor->sqlText = L"SELECT 1";
    cursor->cursorType = Cursor::PREPARED;
    cursor->statementType = QUERY;
    cursor->colNameParamNameMap[L"A"] = L"a";
    cursor->batchUpdateCount = {1, 2};
    parametersOf({Parameter::INPUT});
    cursor->cleanUp();
    EXPECT_EQ(cursor->statementID, 0);
    EXPECT_EQ(cursor->statementFeatureOption, 0);
    EXPECT_EQ(cursor->sqlcode, 0);
    EXPECT_EQ(cursor->parameterSets, 0);
    // Not the 0 of a newly built cursor.
    EXPECT_EQ(cursor->rsIndex, -1);
    EXPECT_FALSE(cursor->fetchDone);
    EXPECT_TRUE(cursor->sqlText.empty());
    EXPECT_EQ(cursor->cursorType, Cursor::DEFAULT);
    EXPECT_EQ(cursor->statementType, UPDATE);
    EXPECT_TRUE(cursor->colNameParamNameMap.empty());
    EXPECT_TRUE(cursor->batchUpdateCount.empty());
    EXPECT_EQ(cursor->parameters, nullptr);
    // The row count outlives a statement reset; cleanUpQuery is the call that puts it back to -1.
    EXPECT_EQ(cursor->rowcount, 4);
    EXPECT_TRUE(cursor->isNamedParamstyle);
}

TEST_F(CursorDescriptions, ExecArgumentsByName) {
    // No execParams exist yet, so a lookup on the missing collection must end in the same kind of
    // error as an unknown name and not in a null access.
    EXPECT_EQ(messageOf([&] { cursor->getExecParamByName(L"X"); }), L"<PARAMETER ERROR>; Details: No such parameter: X");
    cursor->execParams = std::make_unique<ParameterCollection>();
    auto* p = new Parameter(L"5", Parameter::INPUT);
    p->name = L"Count";
    cursor->execParams->add(p);
    // The lookup by name needs this call after names are assigned. It ignores case: the parameter
    // stored as "Count" is found as "COUNT".
    cursor->execParams->updateNames();
    EXPECT_EQ(cursor->getExecParamByName(L"COUNT"), p);
    EXPECT_EQ(errorOf([&] { cursor->getExecParamByName(L"Other"); }), ERROR_PARAMETER);
}

TEST_F(CursorDescriptions, PrepareReplyOfAFastSelect) {
    loadReply(wire, "prepare_fast_select");
    parametersOf({Parameter::INPUT});
    // The three readers must run in the order of the reply: feature block, columns, parameters.
    // None of them seeks, so a swapped or omitted call would make the next one read the wrong
    // items; the end check shows that together they use up the reply.
    cursor->checkStatementFeature(&wire);
    cursor->columnInfo(&wire);
    cursor->parameterInfo(&wire);
    EXPECT_TRUE(wire.isEnd());

    EXPECT_EQ(cursor->statementFeatureOption, 1);
    EXPECT_EQ(cursor->maxRowItemCount, 3);
    ASSERT_EQ(cursor->columns.size(), 2u);
    const Column& id = *cursor->columns[0];
    EXPECT_EQ(id.label, L"ID");
    EXPECT_EQ(id.tableName, L"T");
    EXPECT_EQ(id.schema, L"SQLUser");
    EXPECT_EQ(id.catalog, L"");
    // In a fast select the slot comes from the reply and need not follow the column order: the
    // first column has slot 2 and the second has slot 1.
    EXPECT_EQ(id.slotPosition, 2);
    EXPECT_TRUE(id.isAutoIncrement);
    EXPECT_FALSE(id.isCaseSensitive);
    EXPECT_FALSE(id.isCurrency);
    EXPECT_TRUE(id.isReadOnly);
    EXPECT_FALSE(id.isRowId);  // four flags: no row-id position
    EXPECT_EQ(cursor->columns[1]->slotPosition, 1);
    EXPECT_TRUE(cursor->columns[1]->isRowId);
    // The column itself keeps type 12. The change to -12 appears only in the reported description,
    // so code that decodes by Column::type is not affected by it.
    EXPECT_EQ(cursor->columns[1]->type, 12);
    // The row-id column is reported as -12.
    EXPECT_EQ(description(), "ID|4|-|-|10|0|0\nRID|-12|-|-|64|0|1\n");

    EXPECT_EQ(param(0).type, 12);
    EXPECT_EQ(param(0).precision, 50);
    EXPECT_EQ(param(0).nullable, 1);
    EXPECT_EQ(param(0).slotPosition, 0);
    // The entry at 0 is a filler of -1, and the entry at 1 gives the first parameter the caller's
    // number 0. The vector is thus one longer than the parameter list.
    EXPECT_EQ(cursor->parameters->userIndex, (std::vector<int32_t>{-1, 0}));
    EXPECT_EQ(cursor->parameters->userParamCnt, 1);
    EXPECT_TRUE(cursor->addToServerCache);
    EXPECT_TRUE(cursor->batchInsertErrorFormat);  // protocol 69
}

TEST_F(CursorDescriptions, PlainPrepareReplyNumbersOnlyTheCallersParameters) {
    loadReply(wire, "prepare_plain");
    parametersOf({Parameter::INPUT, Parameter::REPLACED_LITERAL});
    cursor->addToServerCache = true;
    // Both flags are set to true beforehand, so the false expected below proves that reading the
    // parameters writes them and does not merely leave a default.
    cursor->batchInsertErrorFormat = true;
    // This reply is read without a feature block, so the columns come first.
    cursor->columnInfo(&wire);
    cursor->parameterInfo(&wire);
    EXPECT_TRUE(wire.isEnd());

    ASSERT_EQ(cursor->columns.size(), 1u);
    const Column& c = *cursor->columns[0];
    EXPECT_EQ(c.slotPosition, 1);  // not a fast select: the position
    EXPECT_FALSE(c.isAutoIncrement);
    EXPECT_TRUE(c.isCaseSensitive);
    EXPECT_TRUE(c.isCurrency);
    EXPECT_FALSE(c.isReadOnly);
    EXPECT_FALSE(c.isRowId);
    EXPECT_EQ(description(), "NAME|12|-|-|255|0|1\n");
    EXPECT_EQ(param(1).type, 12);
    EXPECT_EQ(param(1).precision, 20);
    // Counted from 0 over all parameters, lifted literals included, unlike the caller's numbering
    // below.
    EXPECT_EQ(param(1).slotPosition, 1);
    // The lifted literal has no number of the caller's.
    EXPECT_EQ(cursor->parameters->userIndex, (std::vector<int32_t>{-1, 0, -1}));
    EXPECT_EQ(cursor->parameters->userParamCnt, 1);
    EXPECT_FALSE(cursor->addToServerCache);
    EXPECT_FALSE(cursor->batchInsertErrorFormat);
}

TEST_F(CursorDescriptions, AStatementWithoutColumnsHasNoDescription) {
    const struct {
        const char* body;
        ErrorCode error;
    } cases[] = {
        {"columns_none", ERROR_NO_ERROR},
        {"columns_negative", ERROR_NO_ERROR},
        {"columns_cut", ERROR_END_OF_LIST},  // the second column is missing
    };
    // Every case first loads a good description. Without it, "none" at the end would also be true
    // of a reader that failed to clear the earlier columns.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        loadReply(wire, "prepare_plain");
        cursor->columnInfo(&wire);
        ASSERT_EQ(description(), "NAME|12|-|-|255|0|1\n");
        loadReply(wire, c.body);
        EXPECT_EQ(errorOf([&] { cursor->columnInfo(&wire); }), c.error);
        EXPECT_EQ(description(), "none");
        // Holds for the cut reply too: the first column had been read when the second turned out
        // missing, and no partial list may remain.
        EXPECT_TRUE(cursor->columns.empty());
    }
    // So does the next statement, until a reply describes its columns.
    loadReply(wire, "prepare_plain");
    cursor->columnInfo(&wire);
    cursor->cleanUp();
    EXPECT_EQ(description(), "none");
}

TEST_F(CursorDescriptions, ColumnsStayAliveForTheRowsOfTheirResult) {
    loadReply(wire, "prepare_plain");
    cursor->columnInfo(&wire);
    // The cursor takes over the row object through this raw pointer, and cleanUpQuery later lets
    // go of it.
    cursor->rsRow = new ResultSetRow(1, 0, cursor->columns, cursor.get());
    // A plain pointer into the row's columns, valid only as long as the result is kept; it is not
    // read after cleanUpQuery below.
    const Column* borrowed = cursor->rsRow->m_columns[0];

    // A new statement no longer describes them, but the result's indexer
    // still reads them (a sanitizer build sees any use after free).
    cursor->cleanUp();
    loadReply(wire, "columns_cut");
    EXPECT_EQ(errorOf([&] { cursor->columnInfo(&wire); }), ERROR_END_OF_LIST);
    EXPECT_EQ(description(), "none");
    EXPECT_EQ(borrowed->name, L"NAME");
    EXPECT_EQ(cursor->get_rsRow()->m_columns[0]->type, 12);

    cursor->cleanUpQuery();
    EXPECT_EQ(cursor->get_rsRow(), nullptr);
    EXPECT_EQ(cursor->rowcount, -1);
}

TEST_F(CursorDescriptions, TheCursorKeepsItsOwnResultSetReference) {
    auto* oref = Variable::new_string(true, L"42@Result", 9, Variable::COPY_DATA);
    cursor->keepResultSetOref(oref);
    // Deleted before the cursor's value is read, so the checks below pass only if the cursor holds
    // something of its own and not the caller's pointer. The length 9 given above is the number of
    // characters in "42@Result".
    delete oref;
    ASSERT_NE(cursor->cacheResultSetOref, nullptr);
    EXPECT_EQ(cursor->cacheResultSetOref->get_wstring(), L"42@Result");
    EXPECT_TRUE(cursor->cacheResultSetOref->is_oref());

    cursor->cleanUp();  // a new statement keeps the open result
    EXPECT_NE(cursor->cacheResultSetOref, nullptr);
    cursor->cleanUpQuery();  // clearing the result forgets it
    EXPECT_EQ(cursor->cacheResultSetOref, nullptr);

    std::unique_ptr<Variable> again(Variable::new_string(true, L"7", 1, Variable::COPY_DATA));
    // Stored again after the clearing above, so that close has a reference to drop.
    cursor->keepResultSetOref(again.get());
    cursor->close();
    EXPECT_EQ(cursor->cacheResultSetOref, nullptr);
    // A null reference is accepted, even on a closed cursor: an exception here would fail the
    // test.
    cursor->keepResultSetOref(nullptr);
}

TEST_F(CursorDescriptions, FeatureBlocks) {
    const struct {
        const char* body;
        int64_t feature, maxRowItemCount;
        bool rest;  // an item is left after the block
    } cases[] = {
        {"prepare_fast_select", 1, 3, true},
        {"fast_insert_params", 2, 4, true},
        {"feature_other", 3, 0, true},  // no count read: 99 is left
        {"feature_high_bits", (int64_t{1} << 32) + 1, 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        loadReply(wire, c.body);
        // A value no reply gives, so the 0 expected for option 3 shows that the count is reset
        // even when none is read. In the last case the option is 4294967297, whose low 32 bits are
        // 1: it must be stored in full, and a count, 7, is still read as for option 1.
        cursor->maxRowItemCount = -5;
        cursor->checkStatementFeature(&wire);
        EXPECT_EQ(cursor->statementFeatureOption, c.feature);
        EXPECT_EQ(cursor->maxRowItemCount, c.maxRowItemCount);
        EXPECT_EQ(!wire.isEnd(), c.rest);
    }
}

TEST_F(CursorDescriptions, FastInsertParametersTakeTheTableName) {
    loadReply(wire, "fast_insert_params");
    parametersOf({Parameter::INPUT, Parameter::INPUT});
    // Has to come before parameterInfo, which continues at the item after the block. This reply
    // carries no columns, so columnInfo is not called.
    cursor->checkStatementFeature(&wire);
    cursor->parameterInfo(&wire);
    EXPECT_TRUE(wire.isEnd());
    EXPECT_EQ(param(0).name, L"Sample.Person.Age");
    EXPECT_EQ(param(1).name, L"Sample.Person.Name");
    // The slots here are 1 and 2, while in the plain reply the second parameter has slot 1. Code
    // that uses slotPosition must not assume one base for both forms.
    EXPECT_EQ(param(0).slotPosition, 1);
    EXPECT_EQ(param(1).slotPosition, 2);
    EXPECT_EQ(param(0).truncate, 0);
    EXPECT_EQ(param(1).truncate, 1);
    EXPECT_EQ(param(0).nullable, 0);
    EXPECT_EQ(param(1).nullable, 1);
    EXPECT_EQ(cursor->parameters->userIndex, (std::vector<int32_t>{-1, 0, 1}));
    EXPECT_TRUE(cursor->addToServerCache);
}

TEST_F(CursorDescriptions, ProcedureFormMapsServerNamesToTheCallers) {
    loadReply(wire, "procedure_params");
    parametersOf({Parameter::INPUT, Parameter::OUTPUT});
    param(0).name = L"age";
    cursor->colNameParamNameMap[L"NAME"] = L"earlier";  // an existing key keeps its value
    // The count is passed in by the caller in this form. The server's name replaces the
    // parameter's own, and the map leads back from it: "age" becomes "AGE", with the entry AGE to
    // age.
    cursor->readParameterData(&wire, 2, true);
    EXPECT_TRUE(wire.isEnd());
    EXPECT_EQ(param(0).name, L"AGE");
    EXPECT_EQ(param(1).name, L"NAME");
    EXPECT_EQ(cursor->colNameParamNameMap,
              (std::map<std::wstring, std::wstring>{{L"AGE", L"age"}, {L"NAME", L"earlier"}}));
    // The names are rebuilt: found in any case.
    EXPECT_EQ(cursor->parameters->get(L"name"), &param(1));
    // An OUTPUT parameter counts as the caller's just as an INPUT one does.
    EXPECT_EQ(cursor->parameters->userParamCnt, 2);
}

TEST_F(CursorDescriptions, ParameterCountsThatDoNotFit) {
    parametersOf({Parameter::INPUT});
    loadReply(wire, "params_count_mismatch");
    // The reply's count does not match the single parameter set up above.
    EXPECT_EQ(messageOf([&] { cursor->parameterInfo(&wire); }), kInvalidCount);
    EXPECT_EQ(messageOf([&] { cursor->readParameterData(&wire, -1, false); }), kInvalidCount);
    // More entries than parameters: refused before anything is sized from
    // the count.
    cursor->parameters->userIndex = {-1, 0};
    // With one parameter, number 1 is the first that does not exist. INT64_MAX is the extreme
    // case, since userIndex needs one entry more than the count and adding 1 to it would overflow.
    EXPECT_EQ(messageOf([&] { cursor->readParameterData(&wire, INT64_MAX, false); }),
              L"<PARAMETER ERROR>; Details: Invalid parameter number: 1");
    // The refused call leaves the previous numbering whole.
    EXPECT_EQ(cursor->parameters->userIndex, (std::vector<int32_t>{-1, 0}));
    cursor->parameters.reset();
    EXPECT_EQ(messageOf([&] { cursor->readParameterData(&wire, 1, false); }),
              L"<PARAMETER ERROR>; Details: Invalid parameter number: 0");
    // A count of 0 asks for no parameter, so the missing collection is no error.
    EXPECT_EQ(errorOf([&] { cursor->readParameterData(&wire, 0, false); }), ERROR_NO_ERROR);
}

TEST_F(CursorDescriptions, EveryReaderNeedsAReply) {
    // The last entry passes a count of 0, which with a buffer succeeds even without parameters;
    // the null check therefore has to come before the count is looked at.
    const std::function<void()> readers[] = {
        [&] { cursor->checkStatementFeature(nullptr); },
        [&] { cursor->columnInfo(nullptr); },
        [&] { cursor->parameterInfo(nullptr); },
        [&] { cursor->readParameterData(nullptr, 0, false); },
    };
    for (const auto& read : readers)
        EXPECT_EQ(messageOf(read), L"<INTERNAL ERROR> Internal error; Details: null pointer exception");
}

TEST_F(CursorDescriptions, AClosedCursor) {
    cursor->rowcount = 12;
    cursor->isNamedParamstyle = true;
    loadReply(wire, "prepare_plain");
    cursor->columnInfo(&wire);
    cursor->close();
    // Closing gives back the cursor's reference at once, without waiting for the cursor to be
    // destroyed.
    EXPECT_EQ(connection->reference_count(), 1);
    EXPECT_FALSE(cursor->isNamedParamstyle);
    EXPECT_TRUE(cursor->columns.empty());

    // The readers get a real buffer here, so the expected message can come only from the closed
    // check and not from the null check. The delete in the first entry frees the description
    // should the call return one after all.
    const std::function<void()> refused[] = {
        [&] { delete cursor->description(); },
        [&] { cursor->addBatch(); },
        [&] { cursor->get_rsRow(); },
        [&] { cursor->exchangeLock(); },
        [&] { cursor->takeNewStatementID(); },
        [&] { cursor->startRequest(SQL_FETCH_DATA); },
        [&] { cursor->writeStatementHead(); },
        [&] { cursor->sendRequest(); },
        [&] { cursor->readMessageSql(5, InStream::s_SEND_DATA); },
        [&] { cursor->exchange(); },
        [&] { cursor->reply(); },
        [&] { cursor->getErrorInfo(400); },
        [&] { cursor->checkStatementFeature(&wire); },
        [&] { cursor->columnInfo(&wire); },
        [&] { cursor->parameterInfo(&wire); },
        [&] { cursor->readParameterData(&wire, 0, false); },
    };
    // All entries share one message, so the index is printed to tell which operation failed.
    for (size_t i = 0; i < std::size(refused); ++i)
        EXPECT_EQ(messageOf(refused[i]), L"<COMMUNICATION LINK ERROR> Cursor closed") << "operation " << i;

    std::unique_ptr<Variable> rowcount(cursor->get_rowcount()), closed(cursor->isClosed());
    // These two queries still answer after close, and the 12 stored earlier is no longer reported.
    EXPECT_EQ(rowcount->get_int64(), -1);
    EXPECT_EQ(closed->get_int64(), 1);
    // A second close does nothing: the reference count must stay at 1, as another release would
    // take away the fixture's own reference.
    EXPECT_NO_THROW(cursor->close());
    EXPECT_EQ(connection->reference_count(), 1);
}

}  // namespace
