// Statement preparation, the two statement caches and execution against the
// scripted fake server: one "PP" per prepared text (two with the server's
// caching off), literal-only differences sharing one prepared statement, the
// pre-parse cache's limit, the checks of the caller's values, the request
// bytes of the parameter sets, the resend of a statement the server dropped,
// and batches with their per-row results.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConnectionStatementCache.h"
#include "CoreException.h"
#include "CursorTestSupport.h"
#include "ErrorOf.h"
#include "SQLException.h"

using namespace zorvo;
using zorvo_test::CursorSession;

namespace {

const char* kDisconnect = R"({"op": "expect", "type": "DC", "seq": 0}, {"op": "expect_eof"})";

using Dictionary = std::map<Variable*, Variable*>;

// Owns the values a test hands to the cursor (which borrows them).
struct Values {
    std::vector<std::unique_ptr<Variable>> owned;
    std::vector<std::unique_ptr<Dictionary>> dictionaries;

    Variable* keep(Variable* v) {
        owned.emplace_back(v);
        return v;
    }
    // A dictionary of wide-text keys to integers.
    Variable* dict(std::initializer_list<std::pair<const wchar_t*, long long>> entries) {
        auto d = std::make_unique<Dictionary>();
        for (const auto& [k, v] : entries) (*d)[keep(Variable::new_string(k))] = keep(Variable::new_integer(v));
        Variable* value = Variable::new_extension_object(d.get());
        dictionaries.push_back(std::move(d));
        return value;
    }
};

// ARRAY of the given items (taken over).
Variable* array(std::vector<Variable*> items) {
    Variable* a = Variable::new_array(items.size());
    for (size_t i = 0; i < items.size(); ++i) a->set_array_item(i, items[i]);
    return a;
}
Variable* text(const wchar_t* s) { return Variable::new_string(s); }
Variable* integer(long long v) { return Variable::new_integer(v); }

// [sql, [values...]] for execute / directExecute.
std::unique_ptr<Variable> call(const wchar_t* sql, std::vector<Variable*> values) {
    return std::unique_ptr<Variable>(array({text(sql), array(std::move(values))}));
}

std::string ascii(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// The items of a result ARRAY as text: integers in decimal, texts as they are.
std::string items(const Variable* v) {
    if (v == nullptr) return "null";
    std::string out;
    for (size_t i = 0; i < v->get_length(); ++i) {
        const Variable* e = v->get_array_item(i);
        if (i) out += '|';
        out += e->get_type() == Variable::INT64 ? std::to_string(e->get_int64()) : ascii(e->get_wstring());
    }
    return out;
}

// Reply bodies of a prepare ("PP") as script items.
// One INTEGER column named A.
const char* kOneColumn =
    R"(["int", 1], ["text", "A"], ["int", 4], ["int", 10], ["int", 0], ["int", 1],
       ["text", "A"], ["text", "T"], ["text", "SQLUser"], ["text", ""], ["text", ""])";
// `n` INTEGER parameters and the flags word.
std::string parameterItems(int n, int flags) {
    std::string s = R"(["int", )" + std::to_string(n) + "]";
    for (int i = 0; i < n; ++i) s += R"(, ["int", 4], ["int", 10], ["int", 0], ["int", 1])";
    return s + R"(, ["int", )" + std::to_string(flags) + "]";
}
std::string queryPrepareReply(int flags) {
    return std::string(R"({"op": "reply", "items": [)") + kOneColumn + ", " + parameterItems(1, flags) + "]}";
}
std::string updatePrepareReply(int n, int flags) {
    return R"({"op": "reply", "items": [)" + parameterItems(n, flags) + "]}";
}
// "PQ" with one INT 5 and its last row block (status 100, no rows).
std::string preparedQueryFive(int seq, int stmt) {
    return R"({"op": "expect", "type": "PQ", "seq": )" + std::to_string(seq) + R"(, "stmt": )" +
           std::to_string(stmt) + R"(, "hex": "03040103040103040502040204"},
              {"op": "reply", "status": 100},)";
}
std::string expectPrepare(int seq, int stmt) {
    return R"({"op": "expect", "type": "PP", "seq": )" + std::to_string(seq) + R"(, "stmt": )" +
           std::to_string(stmt) + "},";
}

class CursorExecute : public CursorSession {
protected:
    void finish() {
        connection->disconnect();
        EXPECT_TRUE(server->passed()) << server->verdict();
    }
    long long run(const Variable* args, bool prepared = true) {
        std::unique_ptr<Variable> n(prepared ? cursor->execute(args) : cursor->directExecute(args));
        return n->get_int64();
    }
    Values values;
};

// The server keeps the statement (flag 1): the second execute of the text
// parses nothing and prepares nothing; without the flag each execute sends
// its own "PP".
TEST_F(CursorExecute, ARepeatedTextIsPreparedOnceWhenTheServerCachesIt) {
    for (const int flags : {1, 0}) {
        SCOPED_TRACE(flags);
        std::string steps = expectPrepare(5, 1) + queryPrepareReply(flags) + "," + preparedQueryFive(7, 1);
        if (flags == 0)
            steps += expectPrepare(9, 2) + queryPrepareReply(flags) + "," + preparedQueryFive(11, 2);
        else
            steps += preparedQueryFive(9, 1);
        ASSERT_NO_FATAL_FAILURE(start(steps + kDisconnect));
        for (int i = 0; i < 2; ++i) {
            auto args = call(L"SELECT A FROM T WHERE B = ?", {integer(5)});
            EXPECT_EQ(run(args.get()), -1);
            // The second pre-parse comes from the cache: no parser runs.
            EXPECT_EQ(cursor->preparser == nullptr, i == 1);
            EXPECT_TRUE(cursor->fetchDone);
            ASSERT_EQ(cursor->resultSet.size(), 1u);
            EXPECT_NE(cursor->rsRow, nullptr);
            // The rows are read from the cursor's own copy of the block.
            EXPECT_EQ(cursor->currentWire, cursor->resultSet.front().get());
        }
        EXPECT_EQ(connection->preParseCacheSize(), 1u);
        EXPECT_EQ(connection->cachedPreparesSize(), flags ? 1u : 0u);
        finish();
        cursor.reset();
        connection.reset(Connection::createConnection());
    }
}

// Literals become parameters: two texts that differ in a literal have two
// pre-parse entries and share one prepared statement; the literal travels
// as the parameter's value.
TEST_F(CursorExecute, TextsDifferingInALiteralShareOnePreparedStatement) {
    ASSERT_NO_FATAL_FAILURE(start(expectPrepare(5, 1) + updatePrepareReply(1, 1) + R"(,
        {"op": "expect", "type": "PU", "seq": 7, "stmt": 1,
         "items": [["null"], ["int", 0], ["int", 1], ["int", 1], ["any"]]},
        {"op": "reply", "items": [["int", 1]]},
        {"op": "expect", "type": "PU", "seq": 9, "stmt": 1,
         "items": [["null"], ["int", 0], ["int", 1], ["int", 1], ["any"]]},
        {"op": "reply", "items": [["int", 3]]},)" + kDisconnect));
    auto first = call(L"UPDATE T SET A = 1", {});
    EXPECT_EQ(run(first.get()), 1);
    const std::wstring preparsed = cursor->sqlText;
    auto second = call(L"UPDATE T SET A = 2", {});
    EXPECT_EQ(run(second.get()), 3);
    EXPECT_EQ(cursor->sqlText, preparsed);
    EXPECT_EQ(cursor->statementID, 1);
    EXPECT_EQ(connection->preParseCacheSize(), 2u);
    EXPECT_EQ(connection->cachedPreparesSize(), 1u);
    finish();
}

// The pre-parse cache takes 50 texts and then no more; the 51st is parsed
// every time.
TEST_F(CursorExecute, ThePreParseCacheStopsAtFiftyTexts) {
    ASSERT_NO_FATAL_FAILURE(start(kDisconnect));
    auto preparse = [&](int i) {
        cursor->cleanUp();
        cursor->cursorType = Cursor::PREPARED;
        cursor->preparse(L"SELECT A FROM T" + std::to_wstring(i));
    };
    for (int i = 0; i < 51; ++i) preparse(i);
    EXPECT_EQ(connection->preParseCacheSize(), Connection::s_PREPARSE_CACHE_LIMIT);
    for (int round = 0; round < 2; ++round) {
        preparse(50);
        EXPECT_NE(cursor->preparser, nullptr) << "the 51st text is parsed again";
        preparse(49);
        EXPECT_EQ(cursor->preparser, nullptr) << "the 50th text comes from the cache";
        EXPECT_EQ(cursor->sqlText, L"SELECT A FROM T49");
    }
    EXPECT_EQ(connection->preParseCacheSize(), 50u);
    finish();
}

// The checks of the caller's values, with their exact texts; each case runs
// twice, the second time on a pre-parse cache hit, with the same verdict.
struct ValueCase {
    const char* name;
    const wchar_t* sql;
    bool named, batch;
    std::function<std::vector<Variable*>(Values&)> values;
    ErrorCode code;
    const char* detail;  // empty: no error
};

class CursorValueChecks : public CursorExecute, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(CursorValueChecks, ExactErrors) {
    const ValueCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(kDisconnect));
    // A valid first run fills the cache with the text.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        cursor->cleanUp();
        cursor->isNamedParamstyle = c.named;
        cursor->isBatchUpdate = c.batch;
        cursor->cursorType = Cursor::PREPARED;
        cursor->inputParams = c.values(values);
        for (Variable* v : cursor->inputParams)
            if (v != nullptr && v->get_type() == Variable::EXT_OBJECT)
                cursor->namedInputParamsListOfMaps.push_back(static_cast<Dictionary*>(v->get_pointer()));
        for (Variable* v : cursor->inputParams) values.keep(v);
        if (*c.detail == 0) {
            EXPECT_NO_THROW(cursor->preparse(c.sql));
        } else {
            const CoreException e = zorvo_test::thrown([&] { cursor->preparse(c.sql); });
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.wwhat(), CoreException(c.code, c.detail).wwhat());
        }
    }
    finish();
}

using V = std::vector<Variable*>;

INSTANTIATE_TEST_SUITE_P(
    Cursor, CursorValueChecks,
    ::testing::Values(
        ValueCase{"Matching", L"SELECT A FROM T WHERE B = ? AND C = ?", false, false,
                  [](Values&) { return V{integer(1), integer(2)}; }, ERROR_NO_ERROR, ""},
        ValueCase{"TooFew", L"SELECT A FROM T WHERE B = ? AND C = ?", false, false,
                  [](Values&) { return V{integer(1)}; }, ERROR_BAD_ARG, "Incorrect number of parameters"},
        ValueCase{"TooMany", L"SELECT A FROM T WHERE B = ?", false, false,
                  [](Values&) { return V{integer(1), integer(2)}; }, ERROR_BAD_ARG,
                  "Incorrect number of parameters"},
        ValueCase{"RowOutsideABatch", L"SELECT A FROM T WHERE B = ?", false, false,
                  [](Values&) { return V{array({integer(1)})}; }, ERROR_BAD_ARG, "Unsupported argument type"},
        ValueCase{"ListValue", L"SELECT A FROM T WHERE B = ?", false, false,
                  [](Values& v) { return V{v.dict({{L"b", 1}})}; }, ERROR_BAD_ARG, "Unsupported argument type"},
        ValueCase{"RowsOfTwoWidths", L"INSERT INTO T VALUES (?, ?)", false, true,
                  [](Values&) { return V{array({integer(1), integer(2)}), array({integer(3)})}; }, ERROR_BAD_ARG,
                  "Parameter count does not match"},
        ValueCase{"EmptyRow", L"INSERT INTO T VALUES (?)", false, true, [](Values&) { return V{array({})}; },
                  ERROR_EMPTY_ARG, "Missing value"},
        ValueCase{"RowsNarrowerThanMarkers", L"INSERT INTO T VALUES (?, ?)", false, true,
                  [](Values&) { return V{array({integer(1)}), array({integer(2)})}; }, ERROR_BAD_ARG,
                  "Parameter mismatch"},
        ValueCase{"RowsAndSingleValues", L"INSERT INTO T VALUES (?)", false, true,
                  [](Values&) { return V{integer(1), array({integer(2)})}; }, ERROR_BAD_ARG,
                  "Inconsistent type in user parameters"},
        ValueCase{"SingleValuesForTwoMarkers", L"INSERT INTO T VALUES (?, ?)", false, true,
                  [](Values&) { return V{integer(1), integer(2)}; }, ERROR_BAD_ARG, "Parameter mismatch"},
        ValueCase{"TwoNamedMarkersPositional", L"SELECT A FROM T WHERE B = :b AND C = :c", false, false,
                  [](Values&) { return V{integer(1), integer(2)}; }, ERROR_BAD_ARG,
                  "Unsupported syntax for named parameters, use a dictionary"},
        ValueCase{"NamedWithoutADictionary", L"SELECT A FROM T WHERE B = :b", true, false,
                  [](Values&) { return V{integer(1)}; }, ERROR_BAD_ARG,
                  "Unsupported syntax for named parameters, use a dictionary"},
        ValueCase{"EmptyDictionary", L"SELECT A FROM T WHERE B = :b", true, false,
                  [](Values& v) { return V{v.dict({})}; }, ERROR_EMPTY_ARG, "Dictionary is empty"},
        ValueCase{"NamedCountDiffers", L"SELECT A FROM T WHERE B = :b", true, false,
                  [](Values& v) { return V{v.dict({{L"b", 1}, {L"c", 2}})}; }, ERROR_BAD_ARG,
                  "Incorrect number of named parameters"},
        ValueCase{"NamedMatching", L"SELECT A FROM T WHERE B = :b", true, false,
                  [](Values& v) { return V{v.dict({{L"b", 1}})}; }, ERROR_NO_ERROR, ""},
        ValueCase{"DictionariesOfTwoSizes", L"INSERT INTO T VALUES (:a)", true, true,
                  [](Values& v) { return V{v.dict({{L"a", 1}}), v.dict({{L"a", 1}, {L"b", 2}})}; },
                  ERROR_BAD_ARG, "Number of key/value pairs in each dictionary do not match"},
        ValueCase{"BatchDictionaryTooBig", L"INSERT INTO T VALUES (:a)", true, true,
                  [](Values& v) { return V{v.dict({{L"a", 1}, {L"b", 2}})}; }, ERROR_BAD_ARG,
                  "Parameter mismatch for batched named parameters"}),
    [](const ::testing::TestParamInfo<ValueCase>& i) { return std::string(i.param.name); });

// Positional values of the update form: rows, empty text and bytes as the
// SQL empty string; in named style empty bytes go as they are.
TEST_F(CursorExecute, BatchRequestBytesAndCounts) {
    ASSERT_NO_FATAL_FAILURE(start(expectPrepare(5, 1) + updatePrepareReply(2, 1) + R"(,
        {"op": "expect", "type": "PU", "seq": 7, "stmt": 1,
         "items": [["null"], ["int", 0], ["int", 3], ["int", 2],
                   ["int", 1], ["str", "a"], ["int", 2], ["sqlempty"], ["int", 3], ["sqlempty"]]},
        {"op": "reply", "items": [["int", 1], ["int", -3], ["int", 2]]},)" + kDisconnect));
    std::unique_ptr<Variable> args(
        array({text(L"INSERT INTO T VALUES (?, ?)"),
               array({array({integer(1), text(L"a")}), array({integer(2), text(L"")}),
                      array({integer(3), Variable::new_bytes_COPY(nullptr, 0)})})}));
    std::unique_ptr<Variable> result(cursor->executemany(args.get()));
    EXPECT_EQ(items(result.get()), "1|-3|2");
    EXPECT_EQ(cursor->rowcount, 3);
    EXPECT_EQ(cursor->batchUpdateCount, (std::vector<int64_t>{1, -3, 2}));
    finish();
}

// Without the per-row format a failed batch raises the server's text once
// its counts are read; the counts stay with the cursor.
TEST_F(CursorExecute, AFailedBatchRaisesAfterItsCounts) {
    ASSERT_NO_FATAL_FAILURE(start(expectPrepare(5, 1) + updatePrepareReply(1, 1) + R"(,
        {"op": "expect", "type": "PU", "seq": 7, "stmt": 1},
        {"op": "reply", "status": 30, "items": [["int", 1], ["int", -3]]},
        {"op": "expect", "type": "OE", "seq": 9, "items": [["int", 30]]},
        {"op": "reply", "items": [["wstr", "Duplicate key"]]},)" + kDisconnect));
    std::unique_ptr<Variable> args(array({text(L"INSERT INTO T VALUES (?)"), array({integer(1), integer(2)})}));
    const std::wstring message = zorvo_test::messageOf([&] { delete cursor->executemany(args.get()); });
    EXPECT_EQ(message, L"<SQL ERROR>; Details: Duplicate key");
    EXPECT_EQ(cursor->batchUpdateCount, (std::vector<int64_t>{1, -3}));
    EXPECT_EQ(cursor->rowcount, 1);
    EXPECT_EQ(cursor->sqlcode, 30);
    finish();
}

// Per-row results (flag 4 on protocol 69): each failed row carries its own
// text, whatever the order the server lists them in; a list ending after
// its row number repeats the previous failure's code and message.
TEST_F(CursorExecute, BatchPerRowErrorsLandOnTheirRows) {
    ASSERT_NO_FATAL_FAILURE(start(expectPrepare(5, 1) + updatePrepareReply(1, 5) + R"(,
        {"op": "expect", "type": "PU", "seq": 7, "stmt": 1},
        {"op": "reply", "status": 0, "items": [["int", 3],
            ["list", [["int", 4], ["int", 104], ["wstr", "bad four"]]],
            ["list", [["int", 1]]],
            ["list", [["int", 2], ["int", 105], ["wstr", "bad two"]]]]},)" + kDisconnect));
    std::unique_ptr<Variable> args(array({text(L"INSERT INTO T VALUES (?)"),
                                          array({integer(1), integer(2), integer(3), integer(4)})}));
    std::unique_ptr<Variable> result(cursor->executemany(args.get()));
    EXPECT_EQ(items(result.get()),
              "Batch Row 1 [ SQLCODE: <-104>:bad four]|Batch Row 2 [ SQLCODE: <-105>:bad two]|1|"
              "Batch Row 4 [ SQLCODE: <-104>:bad four]");
    EXPECT_EQ(cursor->rowcount, 1);
    EXPECT_EQ(cursor->batchUpdateCount, (std::vector<int64_t>{-3, -3, 1, -3}));
    ASSERT_EQ(cursor->batchUpdateErrorMessages.size(), 3u);
    EXPECT_EQ(ascii(cursor->batchUpdateErrorMessages[0]), "Batch Row 4 [ SQLCODE: <-104>:bad four]");
    finish();
}

// An error status with no failed row listed is raised, with the server's
// text, instead of coming back as a batch without errors.
TEST_F(CursorExecute, AFailedBatchWithoutListedRowsRaises) {
    ASSERT_NO_FATAL_FAILURE(start(expectPrepare(5, 1) + updatePrepareReply(1, 5) + R"(,
        {"op": "expect", "type": "PU", "seq": 7, "stmt": 1},
        {"op": "reply", "status": 30, "items": [["int", 0]]},
        {"op": "expect", "type": "OE", "seq": 9, "items": [["int", 30]]},
        {"op": "reply", "items": [["wstr", "Table is locked"]]},)" + kDisconnect));
    std::unique_ptr<Variable> args(array({text(L"INSERT INTO T VALUES (?)"), array({integer(1), integer(2)})}));
    try {
        std::unique_ptr<Variable> result(cursor->executemany(args.get()));
        ADD_FAILURE() << "no SQLException";
    } catch (const SQLException& e) {
        EXPECT_EQ(e.getSqlCode(), 30);
        EXPECT_EQ(e.wwhat(), L"<SQL ERROR>; Details: Table is locked");
    }
    finish();
}

// A prepared statement the server dropped (404) is sent again directly,
// under a new statement id: a query as "DQ" (two replies), an update as
// "DU".
TEST_F(CursorExecute, ADroppedStatementIsResentDirectlyWithANewId) {
    ASSERT_NO_FATAL_FAILURE(start(expectPrepare(5, 1) + queryPrepareReply(1) + R"(,
        {"op": "expect", "type": "PQ", "seq": 7, "stmt": 1, "hex": "03040103040103040502040204"},
        {"op": "reply", "status": 404},
        {"op": "expect", "type": "DQ", "seq": 9, "stmt": 2},
        {"op": "reply", "items": [)" + kOneColumn + ", " + parameterItems(1, 1) + R"(]},
        {"op": "reply", "seq": 9, "status": 100},)" +
                                  expectPrepare(11, 3) + updatePrepareReply(1, 1) + R"(,
        {"op": "expect", "type": "PU", "seq": 13, "stmt": 3},
        {"op": "reply", "status": 404},
        {"op": "expect", "type": "DU", "seq": 15, "stmt": 4},
        {"op": "reply", "items": [)" + parameterItems(1, 1) + R"(, ["int", 7]]},)" + kDisconnect));
    auto query = call(L"SELECT A FROM T WHERE B = ?", {integer(5)});
    EXPECT_EQ(run(query.get()), -1);
    EXPECT_EQ(cursor->statementID, 2);
    EXPECT_TRUE(cursor->fetchDone);
    EXPECT_NE(cursor->rsRow, nullptr);
    auto update = call(L"UPDATE T SET A = ?", {integer(5)});
    EXPECT_EQ(run(update.get()), 7);
    EXPECT_EQ(cursor->statementID, 4);
    finish();
}

// directExecute sends "DQ" while the connection holds no prepared entry,
// and "PQ" with the cached id once it does; an update goes as "DU".
TEST_F(CursorExecute, DirectExecuteUsesTheCachedPreparedStatement) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
        {"op": "expect", "type": "DQ", "seq": 5, "stmt": 1},
        {"op": "reply", "items": [)" + std::string(kOneColumn) + ", " + parameterItems(1, 1) + R"(]},
        {"op": "reply", "seq": 5, "status": 100},)" + preparedQueryFive(7, 1) + R"(
        {"op": "expect", "type": "DU", "seq": 9, "stmt": 2},
        {"op": "reply", "items": [)" + parameterItems(1, 0) + R"(, ["int", 2]]},)" + kDisconnect));
    for (int i = 0; i < 2; ++i) {
        auto query = call(L"SELECT A FROM T WHERE B = ?", {integer(5)});
        EXPECT_EQ(run(query.get(), false), -1);
        EXPECT_EQ(cursor->statementID, 1);
    }
    auto update = call(L"UPDATE T SET A = ?", {integer(5)});
    EXPECT_EQ(run(update.get(), false), 2);
    finish();
}

// Named values by their marker's name (empty bytes go as they are), a batch
// over one named marker whose rows are plain values, a batch without
// rows (the statement runs once), and a call, which execute prepares but
// does not run: the row count stays the previous statement's.
TEST_F(CursorExecute, NamedValuesEmptyBatchesAndCalls) {
    ASSERT_NO_FATAL_FAILURE(start(expectPrepare(5, 1) + queryPrepareReply(0) + R"(,
        {"op": "expect", "type": "PQ", "seq": 7, "stmt": 1,
         "items": [["int", 1], ["int", 1], ["null"], ["int", 0], ["int", 0]]},
        {"op": "reply", "status": 100},)" + expectPrepare(9, 2) + updatePrepareReply(1, 0) + R"(,
        {"op": "expect", "type": "PU", "seq": 11, "stmt": 2,
         "items": [["null"], ["int", 0], ["int", 2], ["int", 1], ["int", 7], ["int", 8]]},
        {"op": "reply", "items": [["int", 1], ["int", 1]]},)" + expectPrepare(13, 3) + updatePrepareReply(1, 0) + R"(,
        {"op": "expect", "type": "PU", "seq": 15, "stmt": 3,
         "items": [["null"], ["int", 0], ["int", 1], ["int", 1], ["any"]]},
        {"op": "reply", "items": [["int", 1]]},)" + expectPrepare(17, 4) + updatePrepareReply(1, 0) + "," +
                                  kDisconnect));
    cursor->isNamedParamstyle = true;
    auto d = std::make_unique<Dictionary>();
    (*d)[values.keep(text(L"b"))] = values.keep(Variable::new_bytes_COPY(nullptr, 0));
    std::unique_ptr<Variable> named(array({text(L"SELECT A FROM T WHERE B = :b"),
                                           Variable::new_extension_object(d.get())}));
    EXPECT_EQ(run(named.get()), -1);

    // One ":a" marker switches a positional cursor to named style.
    cursor->isNamedParamstyle = false;
    std::unique_ptr<Variable> plainRows(array({text(L"INSERT INTO T VALUES (:a)"), array({integer(7), integer(8)})}));
    std::unique_ptr<Variable> counts(cursor->executemany(plainRows.get()));
    EXPECT_EQ(items(counts.get()), "1|1");
    EXPECT_EQ(cursor->rowcount, 2);
    EXPECT_TRUE(cursor->isNamedParamstyle);

    cursor->isNamedParamstyle = false;
    std::unique_ptr<Variable> noRows(array({text(L"UPDATE T SET A = 1"), array({})}));
    std::unique_ptr<Variable> once(cursor->executemany(noRows.get()));
    EXPECT_EQ(items(once.get()), "1");
    EXPECT_EQ(cursor->rowcount, 1);

    auto procedure = call(L"CALL P(?)", {integer(1)});
    EXPECT_EQ(run(procedure.get()), 1);
    EXPECT_EQ(cursor->statementID, 4);
    finish();
}

// Argument errors are raised before anything is sent (the script holds no
// request).
TEST_F(CursorExecute, ArgumentErrorsBeforeAnythingIsSent) {
    ASSERT_NO_FATAL_FAILURE(start(kDisconnect));
    std::unique_ptr<Variable> noText(array({integer(1)}));
    EXPECT_EQ(zorvo_test::errorOf([&] { cursor->execute(noText.get()); }), ERROR_BAD_ARG);
    std::unique_ptr<Variable> notAList(array({text(L"SELECT 1"), integer(1)}));
    EXPECT_EQ(zorvo_test::messageOf([&] { cursor->execute(notAList.get()); }),
              CoreException(ERROR_BAD_ARG, "Provide parameters in a list format").wwhat());
    EXPECT_EQ(zorvo_test::errorOf([&] { cursor->execute(nullptr); }), ERROR_INTERNAL);
    std::unique_ptr<Variable> rowsNotAList(array({text(L"INSERT INTO T VALUES (?)"), integer(1)}));
    EXPECT_EQ(zorvo_test::errorOf([&] { cursor->executemany(rowsNotAList.get()); }), ERROR_BAD_ARG);
    // A dictionary in positional style.
    Variable* d = values.dict({{L"a", 1}});
    std::unique_ptr<Variable> dictionary(array({text(L"SELECT A FROM T WHERE B = :a"), d}));
    EXPECT_EQ(zorvo_test::messageOf([&] { cursor->execute(dictionary.get()); }),
              CoreException(ERROR_BAD_ARG, "Incorrect syntax/unsupported type with batched updates").wwhat());
    finish();
}

}  // namespace
